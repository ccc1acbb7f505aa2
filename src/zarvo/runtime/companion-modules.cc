// Entry points of the companion modules, one per interface declaration the
// module is built from. Each creates an empty module whose only attribute
// of its own is __test__, an empty dict. The module's file has always
// exported these entry points, and loaders that list or load a shared
// object's modules by them must keep finding them; test_module.py:
// test_companion_modules covers each.

#include "runtime/py-helpers.h"
#include "runtime/py-ref.h"

namespace zarvo_module {
namespace {

int ExecCompanion(PyObject *module) {
  Ref tests(PyDict_New());
  return tests ? AddModuleObjectRef(module, "__test__", tests.get()) : -1;
}

PyModuleDef_Slot companion_slots[] = {
    {Py_mod_exec, reinterpret_cast<void *>(ExecCompanion)}, {0, nullptr}};

}  // namespace
}  // namespace zarvo_module

#define ZARVO_COMPANION_MODULE(NAME)                            \
  namespace zarvo_module {                                      \
  namespace {                                                   \
  PyModuleDef companion_##NAME = {                              \
      PyModuleDef_HEAD_INIT, #NAME,   nullptr, 0,      nullptr, \
      companion_slots,       nullptr, nullptr, nullptr};        \
  }                                                             \
  }                                                             \
  PyMODINIT_FUNC PyInit_##NAME() {                              \
    return PyModuleDef_Init(&zarvo_module::companion_##NAME);   \
  }

ZARVO_COMPANION_MODULE(_zarvo)
ZARVO_COMPANION_MODULE(_zarvo_builder)
ZARVO_COMPANION_MODULE(_dictionary)
ZARVO_COMPANION_MODULE(_dictionary_builder)
ZARVO_COMPANION_MODULE(_dictionary_unit)
ZARVO_COMPANION_MODULE(_guide)
ZARVO_COMPANION_MODULE(_guide_builder)
ZARVO_COMPANION_MODULE(_guide_unit)
ZARVO_COMPANION_MODULE(_completer)
ZARVO_COMPANION_MODULE(_base_types)
ZARVO_COMPANION_MODULE(b64_decode)
ZARVO_COMPANION_MODULE(iostream)
