#ifndef ZARVO_RUNTIME_OPERATION_TABLE_H
#define ZARVO_RUNTIME_OPERATION_TABLE_H

#include <cstddef>

#include "base-types.h"

#include "classes/zarvo/zarvo-object.h"
#include "runtime/byte-key.h"
#include "runtime/py-helpers.h"

namespace zarvo_module {

// The native virtual operations of ZARVO. Operations call
// one another through the object's table, so a derived class's entry takes
// effect in inherited code. The derived classes' tables extend this struct
// with their own slots (keys, get, get_value, ...).
//
// `dispatch` enables the Python-subclass override: an operation that is
// also a Python method, reached through its slot on an instance of a
// Python subclass defining a method of the same name, calls that method.
// Called directly from Python, operations run with dispatch disabled.
//
// Results: -1 or null with an exception set on failure.
struct ZarvoOperations {
  // Membership; 0 or 1.
  int (*has_key)(ZarvoObject *self, PyObject *key, bool dispatch);
  int (*b_has_key)(ZarvoObject *self, const ByteKey &key, bool dispatch);
  // The serialized object.
  PyObject *(*tobytes)(ZarvoObject *self, bool dispatch);
  PyObject *(*frombytes)(ZarvoObject *self, PyObject *data, bool dispatch);
  // Whether a stored key ends at a dictionary index. Native only.
  bool (*has_value)(ZarvoObject *self, zarvodic::BaseType index);
  // The similar-key search from the root behind similar_keys. Native
  // only.
  PyObject *(*find_similar_keys)(ZarvoObject *self, PyObject *key,
                                 PyObject *replace_chars);
  // The public similar-key search.
  PyObject *(*similar_keys)(ZarvoObject *self, PyObject *key,
                            PyObject *replaces, bool dispatch);
  // Stored keys that are prefixes of a key.
  PyObject *(*prefixes)(ZarvoObject *self, PyObject *key, bool dispatch);
  PyObject *(*b_prefixes)(ZarvoObject *self, const ByteKey &b_key,
                          bool dispatch);
};

inline const ZarvoOperations &OperationsOf(ZarvoObject *self) {
  return *self->operations;
}

// Looks for a Python override of a table operation. own is the function of
// the module's Python method that the native implementation stands for.
// method() is the override to call instead, or null when the native
// implementation runs.
class Override {
 public:
  Override() : method_() {}
  // False with an error set when the attribute lookup failed.
  bool Find(ZarvoObject *self, PyObject *name, PyCFunction own) {
    // The module's own classes are static types; only a heap type, a
    // Python subclass, may redefine the method.
    if (!PyType_HasFeature(Py_TYPE(self), Py_TPFLAGS_HEAPTYPE)) {
      method_.reset();
      return true;
    }
    return FindInSubclass(self, name, own);
  }
  PyObject *method() const { return method_.get(); }
  // Calls the override, counted against the recursion limit.
  PyObject *Call(PyObject *const *args, std::size_t num_args) const {
    return CallPython(method_.get(), args, num_args);
  }

 private:
  bool FindInSubclass(ZarvoObject *self, PyObject *name, PyCFunction own);

  Ref method_;
};

// The override step of a table operation reached with dispatch enabled.
// True when a Python override decided the outcome: *result is what it
// returned, or null with an error set (also when looking it up failed).
// False when there is no override and the native implementation runs.
bool CallOverride(ZarvoObject *self, PyObject *name, PyCFunction own,
                  PyObject *const *args, std::size_t num_args,
                  PyObject **result);

// Results of overrides: the declared type exactly, or None.
// A list or bytes result is returned as it is (a new reference), anything
// else raises TypeError "Expected list, got ..."; result is consumed.
PyObject *CheckListResult(PyObject *result);
PyObject *CheckBytesResult(PyObject *result);
// A bool result: 1 or 0 (None counts as false); -1 on error.
int BoolResult(PyObject *result);

}  // namespace zarvo_module

#endif  // ZARVO_RUNTIME_OPERATION_TABLE_H
