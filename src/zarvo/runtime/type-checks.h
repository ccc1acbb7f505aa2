#ifndef ZARVO_RUNTIME_TYPE_CHECKS_H
#define ZARVO_RUNTIME_TYPE_CHECKS_H

#include "runtime/py-ref.h"

namespace zarvo_module {

// Typed arguments accept exactly their type or None. Returns false, with
// TypeError "Argument '...' has incorrect type (...)" set, otherwise.
bool CheckArgumentType(PyObject *value, PyTypeObject *type,
                       const char *argument_name);

// TypeError "Expected <expected>, got <type of value>"; returns null.
PyObject *RaiseExpected(const char *expected, PyObject *value);

// Values that must be exactly of a type (or None) where no argument name is
// at hand: keys inside iterables, results of Python overrides, read data.
// Returns false with RaiseExpected's error set otherwise.
bool CheckExactOrNone(PyObject *value, PyTypeObject *type,
                      const char *expected);

// The errors a None value raises where it is first used: encoding a str
// gives AttributeError "'NoneType' object has no attribute 'encode'",
// reading bytes gives TypeError "expected bytes, NoneType found". Both
// return null.
PyObject *RaiseNoneEncode();
PyObject *RaiseNoneBytes();

// KeyError(key), the key wrapped in a tuple so that a tuple key is not taken
// for the exception's arguments; returns null.
PyObject *RaiseKeyError(PyObject *key);

// The cached UTF-8 form of a str argument that passed the type check (or of
// a str subclass), zero-terminated; null with an error set for None (the
// AttributeError above) and for a str that cannot be encoded.
const char *Utf8OfStr(PyObject *str, Py_ssize_t *size);

// Whether a str is compact ASCII: its character data is then its UTF-8
// form, readable without encoding or caching anything.
inline bool IsCompactAscii(PyObject *str) {
#if PY_VERSION_HEX < 0x030C0000
  if (PyUnicode_READY(str) < 0) {
    PyErr_Clear();
    return false;
  }
#endif
  return PyUnicode_IS_COMPACT_ASCII(str);
}

}  // namespace zarvo_module

#endif  // ZARVO_RUNTIME_TYPE_CHECKS_H
