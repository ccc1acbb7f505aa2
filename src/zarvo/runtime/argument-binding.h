#ifndef ZARVO_RUNTIME_ARGUMENT_BINDING_H
#define ZARVO_RUNTIME_ARGUMENT_BINDING_H

#include "runtime/py-ref.h"

namespace zarvo_module {

// The parameters of a method whose arguments may be given by position or by
// keyword. The first num_required are required.
struct Signature {
  const char *function_name;
  const char *const *names;
  Py_ssize_t num_arguments;
  Py_ssize_t num_required;
};

// Binds a vectorcall argument list to the signature's parameters. values
// receives num_arguments borrowed references, null for an argument not
// given. Returns false with the module's argument-parsing TypeError set.
bool BindArguments(const Signature &signature, PyObject *const *args,
                   Py_ssize_t num_positional, PyObject *kwnames,
                   PyObject **values);

// The same for an argument tuple and an optional keyword dict (tp_init).
bool BindArguments(const Signature &signature, PyObject *args,
                   PyObject *kwargs, PyObject **values);

// A METH_FASTCALL | METH_KEYWORDS function, and the cast that puts it in a
// method table.
using FastcallMethod = PyObject *(*)(PyObject *self, PyObject *const *args,
                                     Py_ssize_t num_positional,
                                     PyObject *kwnames);
inline PyCFunction AsMethod(FastcallMethod method) {
  return reinterpret_cast<PyCFunction>(
      reinterpret_cast<void (*)(void)>(method));
}

}  // namespace zarvo_module

#endif  // ZARVO_RUNTIME_ARGUMENT_BINDING_H
