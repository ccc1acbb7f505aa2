/*
 * Sorts a call's arguments into one slot per parameter, so that a method reads them by index
 * however they were passed. Both BindArguments overloads take the same steps: positional arguments
 * fill the first slots and null the rest, keywords fill slots still null, and a last pass looks
 * for required slots left null. The order matters, because null is what marks a parameter as
 * unbound. The first step to fail sets a TypeError and ends the binding.
 */
#include "runtime/argument-binding.h"

namespace zarvo_module {
namespace {

// With one required parameter of three, four arguments give "at most 3 positional arguments (4
// given)" and none give "at least 1 positional argument (0 given)". When nothing is optional the
// wording is "exactly", whichever way the count is off.
void RaiseArgumentCount(const Signature &signature, bool too_many,
                        Py_ssize_t num_given) {
  const char *more_or_less;
  Py_ssize_t count;
  if (signature.num_required == signature.num_arguments) {
    more_or_less = "exactly";
    count = signature.num_arguments;
  } else if (too_many) {
    more_or_less = "at most";
    count = signature.num_arguments;
  } else {
    more_or_less = "at least";
    count = signature.num_required;
  }
  PyErr_Format(PyExc_TypeError,
               "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
               signature.function_name, more_or_less, count,
               count == 1 ? "" : "s", num_given);
}

// Puts one keyword argument in its place; false with an error set when
// the keyword is not a string, unknown or already bound.
bool BindKeyword(const Signature &signature, PyObject *name, PyObject *value,
                 PyObject **values) {
  if (!PyUnicode_Check(name)) {
    PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings",
                 signature.function_name);
    return false;
  }
  for (Py_ssize_t i = 0; i < signature.num_arguments; ++i) {
    if (PyUnicode_CompareWithASCIIString(name, signature.names[i]) == 0) {
      if (values[i] != nullptr) {
        PyErr_Format(PyExc_TypeError,
                     "%s() got multiple values for keyword argument '%U'",
                     signature.function_name, name);
        return false;
      }
      values[i] = value;
      return true;
    }
  }
  PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'",
               signature.function_name, name);
  return false;
}

bool BindPositional(const Signature &signature, PyObject *const *args,
                    Py_ssize_t num_positional, PyObject **values) {
  if (num_positional > signature.num_arguments) {
    RaiseArgumentCount(signature, true, num_positional);
    return false;
  }
  // Writes every slot, so the caller's array may be uninitialized on entry.
  for (Py_ssize_t i = 0; i < signature.num_arguments; ++i) {
    values[i] = i < num_positional ? args[i] : nullptr;
  }
  return true;
}

bool CheckRequired(const Signature &signature, PyObject **values) {
  for (Py_ssize_t i = 0; i < signature.num_required; ++i) {
    if (values[i] == nullptr) {
      RaiseArgumentCount(signature, false, i);
      return false;
    }
  }
  return true;
}

}  // namespace

bool BindArguments(const Signature &signature, PyObject *const *args,
                   Py_ssize_t num_positional, PyObject *kwnames,
                   PyObject **values) {
  if (!BindPositional(signature, args, num_positional, values)) {
    return false;
  }
  if (kwnames != nullptr) {
    const Py_ssize_t num_keywords = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t i = 0; i < num_keywords; ++i) {
      // Keyword values follow the positional ones in args: after two positional arguments, the
      // first name in kwnames goes with args[2].
      if (!BindKeyword(signature, PyTuple_GET_ITEM(kwnames, i),
                       args[num_positional + i], values)) {
        return false;
      }
    }
  }
  return CheckRequired(signature, values);
}

bool BindArguments(const Signature &signature, PyObject *args,
                   PyObject *kwargs, PyObject **values) {
  if (!BindPositional(signature, PySequence_Fast_ITEMS(args),
                      PyTuple_GET_SIZE(args), values)) {
    return false;
  }
  if (kwargs != nullptr) {
    Py_ssize_t position = 0;
    PyObject *name;
    PyObject *value;
    // PyDict_Next lends its references, so a bound value is kept alive by kwargs and not by
    // values.
    while (PyDict_Next(kwargs, &position, &name, &value)) {
      if (!BindKeyword(signature, name, value, values)) {
        return false;
      }
    }
  }
  return CheckRequired(signature, values);
}

}  // namespace zarvo_module
