/*
 * Decides whether a table operation runs natively or through a Python override, and checks what
 * the override returned. CallOverride looks the method up and calls it if a subclass replaced it;
 * its raw result is then meant for one of the result checkers, which consume the reference.
 */
#include "runtime/operation-table.h"

#include <utility>

#include "runtime/type-checks.h"

namespace zarvo_module {

bool Override::FindInSubclass(ZarvoObject *self, PyObject *name,
                              PyCFunction own) {
  method_.reset();
  Ref attribute(PyObject_GetAttr(AsPyObject(self), name));
  if (!attribute) {
    return false;
  }
  // Binding a built-in method creates a new object at each lookup, so the C function pointer is
  // compared, not the object's identity. A match leaves method_ null, which selects the native
  // implementation.
  if (PyCFunction_Check(attribute.get()) &&
      PyCFunction_GET_FUNCTION(attribute.get()) == own) {
    return true;
  }
  method_ = std::move(attribute);
  return true;
}

bool CallOverride(ZarvoObject *self, PyObject *name, PyCFunction own,
                  PyObject *const *args, std::size_t num_args,
                  PyObject **result) {
  Override override;
  // A failed lookup counts as decided, so the caller passes the error on instead of running native
  // code with an exception pending.
  if (!override.Find(self, name, own)) {
    *result = nullptr;
    return true;
  }
  if (override.method() == nullptr) {
    return false;
  }
  *result = override.Call(args, num_args);
  return true;
}

namespace {

PyObject *CheckExactResult(PyObject *result, PyTypeObject *type,
                           const char *expected) {
  if (result == nullptr) {
    return nullptr;
  }
  if (result == Py_None || Py_TYPE(result) == type) {
    return result;
  }
  RaiseExpected(expected, result);
  Py_DECREF(result);
  return nullptr;
}

}  // namespace

PyObject *CheckListResult(PyObject *result) {
  return CheckExactResult(result, &PyList_Type, "list");
}

PyObject *CheckBytesResult(PyObject *result) {
  return CheckExactResult(result, &PyBytes_Type, "bytes");
}

int BoolResult(PyObject *result) {
  // The Ref takes over the result, so the reference is dropped on each path; null here means an
  // error is already set.
  Ref checked(CheckExactResult(result, &PyBool_Type, "bool"));
  if (!checked) {
    return -1;
  }
  return checked.get() == Py_True ? 1 : 0;
}

}  // namespace zarvo_module
