/*
 * Supports the places where native code has to follow Python's own protocols: unpacking a pair,
 * reporting an exception that cannot be raised, chaining to the next __init__ and converting to a
 * 32-bit integer. Calls that enter Python code through CallPython are counted against the
 * recursion limit, and temporary references are held in Ref so that early returns release them.
 */
#include "runtime/py-helpers.h"

#include <climits>
#include <utility>

#include "runtime/module-state.h"

namespace zarvo_module {
namespace {

void RaiseTooMany() {
  PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)",
               static_cast<Py_ssize_t>(2));
}

void RaiseTooFew(Py_ssize_t count) {
  // The precision in %.1s prints at most one character of the suffix: a count of 1 gives "1
  // value", a count of 0 gives "0 values".
  PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack",
               count, count == 1 ? "" : "s");
}

}  // namespace

bool UnpackPair(PyObject *item, Ref *first, Ref *second) {
  // Only exact tuples and lists take this shortcut, because a subclass may define its own
  // __iter__, which the general path below honours.
  if (PyTuple_CheckExact(item) || PyList_CheckExact(item)) {
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(item);
    if (size != 2) {
      if (size > 2) {
        RaiseTooMany();
      } else {
        RaiseTooFew(size);
      }
      return false;
    }
    PyObject **items = PySequence_Fast_ITEMS(item);
    *first = Ref::Borrow(items[0]);
    *second = Ref::Borrow(items[1]);
    return true;
  }

  Ref iterator(PyObject_GetIter(item));
  if (!iterator) {
    return false;
  }
  // The values stay in locals until the length is known to be right, so *first and *second are
  // left untouched on failure.
  Ref values[2];
  for (Py_ssize_t i = 0; i < 2; ++i) {
    values[i] = Ref(PyIter_Next(iterator.get()));
    if (!values[i]) {
      // PyIter_Next returns null both at the end and on error; only a plain end gets the message.
      // An iterator with one item stops at i = 1 and reports "need more than 1 value to unpack".
      if (!PyErr_Occurred()) {
        RaiseTooFew(i);
      }
      return false;
    }
  }
  // A third item is requested just to prove that the iterator is exhausted, so an overlong
  // iterator loses one item beyond the pair.
  Ref extra(PyIter_Next(iterator.get()));
  if (extra) {
    RaiseTooMany();
    return false;
  }
  if (PyErr_Occurred()) {
    return false;
  }
  *first = std::move(values[0]);
  *second = std::move(values[1]);
  return true;
}

void ReportUnraisable(const char *context) {
  if (!PyErr_Occurred()) {
    return;
  }
  PyObject *type;
  PyObject *value;
  PyObject *traceback;
  // The pending exception is set aside because creating the context string may itself set or clear
  // an error. PyErr_Restore below takes the three references back.
  PyErr_Fetch(&type, &value, &traceback);
  Ref context_object(PyUnicode_FromString(context));
  if (!context_object) {
    // Creating the context failed; report the original exception anyway.
    PyErr_Clear();
  }
  PyErr_Restore(type, value, traceback);
  PyErr_WriteUnraisable(context_object ? context_object.get() : Py_None);
}

int CallNextInit(PyTypeObject *after, PyObject *self, PyObject *arg,
                 PyObject *input_is_sorted) {
  Ref next(PyObject_CallFunctionObjArgs(
      reinterpret_cast<PyObject *>(&PySuper_Type),
      reinterpret_cast<PyObject *>(after), self, nullptr));
  if (!next) {
    return -1;
  }
  Ref init(PyObject_GetAttr(next.get(), names.init));
  if (!init) {
    return -1;
  }
  PyObject *const args[] = {arg, input_is_sorted};
  Ref result(CallPython(init.get(), args, 2));
  return result ? 0 : -1;
}

namespace {

bool RaiseTooLarge() {
  PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
  return false;
}

// The int an object converts to: itself, or the result of __index__ or
// __int__. Strings and other objects without a numeric conversion fail.
PyObject *AsPythonInt(PyObject *object) {
  if (PyLong_Check(object)) {
    Py_INCREF(object);
    return object;
  }
  PyNumberMethods *number = Py_TYPE(object)->tp_as_number;
  PyObject *result = nullptr;
  // __index__ is preferred over __int__. A float has only the latter, so 2.7 is accepted and
  // becomes 2.
  if (number != nullptr && number->nb_index != nullptr) {
    result = number->nb_index(object);
  } else if (number != nullptr && number->nb_int != nullptr) {
    result = number->nb_int(object);
  } else {
    PyErr_SetString(PyExc_TypeError, "an integer is required");
    return nullptr;
  }
  if (result != nullptr && !PyLong_Check(result)) {
    PyErr_Format(PyExc_TypeError, "__int__ returned non-int (type %.200s)",
                 Py_TYPE(result)->tp_name);
    Py_DECREF(result);
    return nullptr;
  }
  return result;
}

}  // namespace

bool ToInt32(PyObject *object, std::int32_t *value) {
  Ref number(AsPythonInt(object));
  if (!number) {
    return false;
  }
  int overflow = 0;
  const long long wide = PyLong_AsLongLongAndOverflow(number.get(), &overflow);
  if (overflow != 0) {
    return RaiseTooLarge();
  }
  // -1 is also a valid value, so only a pending exception tells an error apart from it.
  if (wide == -1 && PyErr_Occurred()) {
    return false;
  }
  // The overflow flag covers just the long long range; 2147483648 passes that test and is rejected
  // here.
  if (wide > INT32_MAX || wide < INT32_MIN) {
    return RaiseTooLarge();
  }
  *value = static_cast<std::int32_t>(wide);
  return true;
}

}  // namespace zarvo_module
