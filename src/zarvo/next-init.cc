/*
 * Builds a super object, fetches the initializer through it and calls that; a null from any step
 * ends the chain with -1.
 */
#include "next-init.h"

#include "module-state.h"

namespace zarvo_module {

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
  // The argument list ends at the first null, so a null arg would drop both arguments from the
  // call.
  Ref result(PyObject_CallFunctionObjArgs(init.get(), arg, input_is_sorted,
                                          nullptr));
  return result ? 0 : -1;
}

}  // namespace zarvo_module
