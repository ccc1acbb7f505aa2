#ifndef ZARVO_RUNTIME_PY_HELPERS_H
#define ZARVO_RUNTIME_PY_HELPERS_H

#include <cstddef>
#include <cstdint>

#include "runtime/py-ref.h"

namespace zarvo_module {

// Unpacks an iterable into exactly two values, like `a, b = item`, with
// the messages "too many values to unpack (expected 2)" and "need more
// than N value(s) to unpack". Returns false with an error set.
bool UnpackPair(PyObject *item, Ref *first, Ref *second);

// Hands the pending exception to the interpreter's unraisable-exception
// hook, with the qualified name of the operation that could not raise it
// (for example "zarvo.IntZARVO.get_value") as the hook's object. The
// exception is cleared afterwards.
void ReportUnraisable(const char *context);

// Calls the __init__ that follows the class `after` in the method
// resolution order of self's type with (arg, input_is_sorted), as
// super(after, self).__init__(arg, input_is_sorted) does. So a constructor
// hands on to its base, or to whatever a Python class put in between.
// 0, or -1 with the exception raised there.
int CallNextInit(PyTypeObject *after, PyObject *self, PyObject *arg,
                 PyObject *input_is_sorted);

// Converts an object with an integer conversion to a signed 32-bit value.
// TypeError "an integer is required" for objects without one, OverflowError
// "value too large to convert to int" outside the range. Returns false with
// an error set.
bool ToInt32(PyObject *object, std::int32_t *value);

// Counts a call from the module into Python code against the interpreter's
// recursion limit. Not every version counts such calls itself (3.12 and
// 3.13 count Python frames apart from C calls), so a Python override that
// calls back into the module, which calls the override again, would
// otherwise recurse until memory is gone instead of raising RecursionError.
class RecursionGuard {
 public:
  RecursionGuard()
      : entered_(Py_EnterRecursiveCall(" while calling Python code") == 0) {}
  ~RecursionGuard() {
    if (entered_) {
      Py_LeaveRecursiveCall();
    }
  }
  RecursionGuard(const RecursionGuard &) = delete;
  RecursionGuard &operator=(const RecursionGuard &) = delete;

  // False with RecursionError set when the limit is reached.
  bool entered() const { return entered_; }

 private:
  bool entered_;
};

// PyObject_Vectorcall under a RecursionGuard.
inline PyObject *CallPython(PyObject *callable, PyObject *const *args,
                            std::size_t num_args) {
  RecursionGuard guard;
  return guard.entered()
             ? PyObject_Vectorcall(callable, args, num_args, nullptr)
             : nullptr;
}

// PyModule_AddObjectRef, which Python 3.9 lacks: adds value under name
// without taking the caller's reference. 0, or -1 with an error set.
inline int AddModuleObjectRef(PyObject *module, const char *name,
                              PyObject *value) {
#if PY_VERSION_HEX >= 0x030A0000
  return PyModule_AddObjectRef(module, name, value);
#else
  Py_XINCREF(value);
  if (PyModule_AddObject(module, name, value) < 0) {
    Py_XDECREF(value);
    return -1;
  }
  return 0;
#endif
}

}  // namespace zarvo_module

#endif  // ZARVO_RUNTIME_PY_HELPERS_H
