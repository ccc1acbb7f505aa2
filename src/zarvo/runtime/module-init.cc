// Initialisation of the module zarvo. It runs once per process: the
// classes' types and tables are static, so a second interpreter or a second
// module object is refused instead of sharing them.

#include <cstdio>
#include <cstring>

#include "classes/completion/completion-class.h"
#include "classes/int/int-class.h"
#include "classes/int/int-completion-class.h"
#include "classes/int/int-iterable-argument.h"
#include "classes/payload/bytes-class.h"
#include "classes/payload/record-class.h"
#include "classes/zarvo/zarvo-class.h"
#include "runtime/generator.h"
#include "runtime/module-state.h"

namespace zarvo_module {
namespace {

const char MODULE_NAME[] = "zarvo";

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
// it, so that its table can start from the base's.
struct NativeClassEntry {
  const char *name;
  bool (*init)();
  PyTypeObject *(*type)();
};

const NativeClassEntry NATIVE_CLASSES[] = {
    {"ZARVO", InitZarvoType, ZarvoType},
    {"CompletionZARVO", InitCompletionType, CompletionType},
    {"BytesZARVO", InitBytesType, BytesType},
    {"RecordZARVO", InitRecordType, RecordType},
    {"IntZARVO", InitIntZarvoType, IntZarvoType},
    {"IntCompletionZARVO", InitIntCompletionType, IntCompletionType},
};

bool AddType(PyObject *module, const char *name, PyTypeObject *type) {
  Py_INCREF(type);
  if (PyModule_AddObject(module, name, reinterpret_cast<PyObject *>(type)) <
      0) {
    Py_DECREF(type);
    return false;
  }
  return true;
}

// Adds a new reference under name, keeping one in *keep.
bool AddNew(PyObject *module, const char *name, PyObject *object,
            PyObject **keep) {
  if (object == nullptr) {
    return false;
  }
  *keep = object;
  Py_INCREF(object);
  if (PyModule_AddObject(module, name, object) < 0) {
    Py_DECREF(object);
    return false;
  }
  return true;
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
  // 1. The classes, their tables, and the generator type of the iterating
  // methods.
  for (const NativeClassEntry &entry : NATIVE_CLASSES) {
    if (!entry.init() || !AddType(module, entry.name, entry.type())) {
      return false;
    }
  }
  if (!InitGeneratorType()) {
    return false;
  }
  // 2, 3. The standard modules and functions the classes use.
  if (!AddNew(module, "Mapping", ImportMapping(), &module_state.mapping) ||
      !AddNew(module, "struct", PyImport_ImportModule("struct"),
              &module_state.struct_module) ||
      !AddNew(module, "sys", PyImport_ImportModule("sys"),
              &module_state.sys_module) ||
      !AddNew(module, "b2a_base64", ImportB2aBase64(),
              &module_state.b2a_base64)) {
    return false;
  }
  // 4. The exception class.
  if (!AddNew(module, "Error", NewErrorClass(), &module_state.error)) {
    return false;
  }
  // 5. compile_replaces is a class method through METH_CLASS.
  // 6. The default payload separator, not a module attribute.
  module_state.payload_separator = PyBytes_FromStringAndSize("\x01", 1);
  if (module_state.payload_separator == nullptr) {
    return false;
  }
  // 7. The function that normalises the integer classes' argument.
  return AddIterableFromArgument(module);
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

PyModuleDef module_def = {PyModuleDef_HEAD_INIT,
                          MODULE_NAME,
                          nullptr,
                          0,
                          nullptr,
                          module_slots,
                          nullptr,
                          nullptr,
                          nullptr};

}  // namespace
}  // namespace zarvo_module

PyMODINIT_FUNC PyInit_zarvo() {
  return PyModuleDef_Init(&zarvo_module::module_def);
}
