/*
 * Checks argument and result types and raises the matching Python exceptions. The checks compare
 * exact types, so subclass instances are refused, while None passes and is left to the caller. The
 * Raise functions return null, so a caller that returns an object can return their result
 * directly.
 */
#include "runtime/type-checks.h"

namespace zarvo_module {

bool CheckArgumentType(PyObject *value, PyTypeObject *type,
                       const char *argument_name) {
  if (value == Py_None || Py_TYPE(value) == type) {
    return true;
  }
  PyErr_Format(PyExc_TypeError,
               "Argument '%.200s' has incorrect type (expected %.200s, got "
               "%.200s)",
               argument_name, type->tp_name, Py_TYPE(value)->tp_name);
  return false;
}

PyObject *RaiseExpected(const char *expected, PyObject *value) {
  PyErr_Format(PyExc_TypeError, "Expected %.16s, got %.200s", expected,
               Py_TYPE(value)->tp_name);
  return nullptr;
}

bool CheckExactOrNone(PyObject *value, PyTypeObject *type,
                      const char *expected) {
  if (value == Py_None || Py_TYPE(value) == type) {
    return true;
  }
  RaiseExpected(expected, value);
  return false;
}

PyObject *RaiseNoneEncode() {
  PyErr_Format(PyExc_AttributeError,
               "'NoneType' object has no attribute '%.30s'", "encode");
  return nullptr;
}

PyObject *RaiseNoneBytes() {
  PyErr_SetString(PyExc_TypeError, "expected bytes, NoneType found");
  return nullptr;
}

PyObject *RaiseKeyError(PyObject *key) {
  // The key is wrapped in a tuple because a tuple given as the exception value is spread into
  // separate arguments: the key (1, 2) would otherwise give KeyError(1, 2).
  Ref args(PyTuple_Pack(1, key));
  if (args) {
    PyErr_SetObject(PyExc_KeyError, args.get());
  }
  return nullptr;
}

const char *Utf8OfStr(PyObject *str, Py_ssize_t *size) {
  if (str == Py_None) {
    RaiseNoneEncode();
    return nullptr;
  }
  // The returned buffer is cached inside str and belongs to it, so it must not be freed or used
  // after str is gone. A string with lone surrogates gives null with an encoding error set.
  return PyUnicode_AsUTF8AndSize(str, size);
}

}  // namespace zarvo_module
