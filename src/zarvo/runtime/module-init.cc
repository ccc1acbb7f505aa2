// Initialisation of the module zarvo. It runs once per process: the
// classes' types and tables are static, so a second interpreter or a second
// module object is refused instead of sharing them (test_module.py:
// test_second_interpreter_is_refused, test_second_module_object_is_refused).

#include <cstdio>
#include <cstring>

#include "batch/arrow-column.h"
#include "classes/completion/completion-class.h"
#include "classes/int/int-class.h"
#include "classes/int/int-completion-class.h"
#include "classes/int/int-iterable-argument.h"
#include "classes/payload/bytes-class.h"
#include "classes/payload/record-class.h"
#include "classes/zarvo/zarvo-class.h"
#include "images/image-sharing.h"
#include "runtime/generator.h"
#include "runtime/module-state.h"
#include "runtime/py-helpers.h"

namespace zarvo_module {
namespace {

const char MODULE_NAME[] = "zarvo";

// cmake/module.cmake passes the version of the distribution being built, so
// that __version__ and the installed metadata cannot disagree.
#ifndef ZARVO_VERSION
#error "ZARVO_VERSION must be defined by the build (cmake/module.cmake)"
#endif
const char MODULE_VERSION[] = ZARVO_VERSION;

PyObject *the_module = nullptr;
int64_t main_interpreter_id = -1;

// Only the major.minor part of a version counts.
void MajorMinor(const char *version, char *buffer, std::size_t size) {
  std::size_t length = 0;
  int dots = 0;
  while (version[length] != '\0' && length + 1 < size) {
    if (version[length] == '.' && ++dots == 2) {
      break;
    }
    if (version[length] == ' ') {
      break;
    }
    ++length;
  }
  std::memcpy(buffer, version, length);
  buffer[length] = '\0';
}

// A build loaded by an interpreter of another minor version warns instead
// of failing, so the cause is named before a crash could hide it. The
// version tag in the module's file name keeps this from happening in normal
// use, so no test reaches it.
bool CheckBinaryVersion() {
  char compiled[16];
  char runtime[16];
  std::snprintf(compiled, sizeof(compiled), "%d.%d", PY_MAJOR_VERSION,
                PY_MINOR_VERSION);
  MajorMinor(Py_GetVersion(), runtime, sizeof(runtime));
  if (std::strcmp(compiled, runtime) == 0) {
    return true;
  }
  char message[200];
  std::snprintf(message, sizeof(message),
                "compiletime version %s of module '%.100s' does not match "
                "runtime version %s",
                compiled, MODULE_NAME, runtime);
  return PyErr_WarnEx(PyExc_RuntimeWarning, message, 1) == 0;
}

// The classes in the order they are bound; each one's base comes before
// it, so that its table can start from the base's. Each is added to the
// module under the last part of its tp_name.
struct NativeClassEntry {
  bool (*init)();
  PyTypeObject *(*type)();
};

const NativeClassEntry NATIVE_CLASSES[] = {
    {InitZarvoType, ZarvoType},
    {InitCompletionType, CompletionType},
    {InitBytesType, BytesType},
    {InitRecordType, RecordType},
    {InitIntZarvoType, IntZarvoType},
    {InitIntCompletionType, IntCompletionType},
};

// Adds a new reference under name and keeps it in *keep, where the module
// state owns it for the life of the process.
bool AddNew(PyObject *module, const char *name, PyObject *object,
            PyObject **keep) {
  if (object == nullptr) {
    return false;
  }
  *keep = object;
  return AddModuleObjectRef(module, name, object) == 0;
}

PyObject *ImportMapping() {
  Ref abc(PyImport_ImportModule("collections.abc"));
  if (!abc) {
    if (!PyErr_ExceptionMatches(PyExc_ImportError)) {
      return nullptr;
    }
    PyErr_Clear();
    abc = Ref(PyImport_ImportModule("collections"));
    if (!abc) {
      return nullptr;
    }
  }
  return PyObject_GetAttrString(abc.get(), "Mapping");
}

PyObject *ImportB2aBase64() {
  Ref binascii(PyImport_ImportModule("binascii"));
  if (!binascii) {
    return nullptr;
  }
  return PyObject_GetAttrString(binascii.get(), "b2a_base64");
}

PyObject *NewErrorClass() {
  return PyErr_NewException("zarvo.Error", PyExc_Exception, nullptr);
}

bool InitModule(PyObject *module) {
  if (!CheckBinaryVersion() || !InitNames()) {
    return false;
  }
  // Some names are looked up in the module's namespace at each call.
  module_state.globals = PyModule_GetDict(module);
  // The classes, their tables, and the generator type of the iterating
  // methods.
  for (const NativeClassEntry &entry : NATIVE_CLASSES) {
    if (!entry.init() || PyModule_AddType(module, entry.type()) < 0) {
      return false;
    }
  }
  if (!InitGeneratorType()) {
    return false;
  }
  // The type of the batch queries' answers over Arrow columns.
  if (!InitArrowColumnType() ||
      PyModule_AddType(module, ArrowColumnType()) < 0) {
    return false;
  }
  // The standard modules and functions the classes use.
  if (!AddNew(module, "Mapping", ImportMapping(), &module_state.mapping) ||
      !AddNew(module, "struct", PyImport_ImportModule("struct"),
              &module_state.struct_module) ||
      !AddNew(module, "sys", PyImport_ImportModule("sys"),
              &module_state.sys_module) ||
      !AddNew(module, "b2a_base64", ImportB2aBase64(),
              &module_state.b2a_base64)) {
    return false;
  }
  // The exception class.
  if (!AddNew(module, "Error", NewErrorClass(), &module_state.error)) {
    return false;
  }
  if (PyModule_AddStringConstant(module, "__version__", MODULE_VERSION) < 0) {
    return false;
  }
  // The default payload separator, not a module attribute.
  module_state.payload_separator = PyBytes_FromStringAndSize("\x01", 1);
  if (module_state.payload_separator == nullptr) {
    return false;
  }
  // The function that normalises the integer classes' argument, and those
  // that rebuild pickled objects.
  return AddIterableFromArgument(module) && AddSharingFunctions(module);
}

PyObject *CreateModule(PyObject *spec, PyModuleDef *) {
  const int64_t interpreter_id =
      PyInterpreterState_GetID(PyInterpreterState_Get());
  if (main_interpreter_id == -1) {
    main_interpreter_id = interpreter_id;
  } else if (main_interpreter_id != interpreter_id) {
    PyErr_SetString(PyExc_ImportError,
                    "Interpreter change detected - this module can only be "
                    "loaded into one interpreter per process.");
    return nullptr;
  }
  if (the_module != nullptr) {
    // Importing again (after removal from sys.modules) gives the module
    // that was initialised.
    Py_INCREF(the_module);
    return the_module;
  }
  Ref name(PyObject_GetAttrString(spec, "name"));
  if (!name) {
    return nullptr;
  }
  return PyModule_NewObject(name.get());
}

int ExecModule(PyObject *module) {
  if (the_module != nullptr) {
    if (the_module == module) {
      return 0;
    }
    PyErr_SetString(PyExc_RuntimeError,
                    "Module 'zarvo' has already been imported. "
                    "Re-initialisation is not supported.");
    return -1;
  }
  Py_INCREF(module);
  the_module = module;
  if (!InitModule(module)) {
    return -1;
  }
  return 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_create, reinterpret_cast<void *>(CreateModule)},
    {Py_mod_exec, reinterpret_cast<void *>(ExecModule)},
    {0, nullptr}};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, MODULE_NAME, nullptr, 0,      nullptr,
    module_slots,          nullptr,     nullptr, nullptr};

}  // namespace
}  // namespace zarvo_module

PyMODINIT_FUNC PyInit_zarvo() {
  return PyModuleDef_Init(&zarvo_module::module_def);
}
