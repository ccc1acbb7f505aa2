/*
 * Narrows a Python number to 32 bits in two steps: AsPythonInt yields a Python int as a new
 * reference, then ToInt32 reads it as 64 bits and checks the range, writing *value only on
 * success.
 */
#include "integer-conversion.h"

#include <climits>

namespace zarvo_module {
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
  // __index__ wins over __int__; a float has only the latter, so 3.7 becomes 3.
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
  // Beyond 64 bits the call sets overflow without raising, so the error is raised here.
  if (overflow != 0) {
    return RaiseTooLarge();
  }
  // -1 is also a valid result, so only a pending exception makes it a failure.
  if (wide == -1 && PyErr_Occurred()) {
    return false;
  }
  // 2147483648 fits in wide but is one past INT32_MAX.
  if (wide > INT32_MAX || wide < INT32_MIN) {
    return RaiseTooLarge();
  }
  *value = static_cast<std::int32_t>(wide);
  return true;
}

}  // namespace zarvo_module
