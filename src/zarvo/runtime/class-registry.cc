/*
 * Sets up the module's native types and keeps, in a fixed array, which operation table belongs to
 * which type. ReadyNativeClass fills in a type, readies it and appends it to the array;
 * FindOperations later searches the array for the table that fits a class, which may be a Python
 * subclass. A native class therefore has to be readied before a lookup can find it.
 */
#include "runtime/class-registry.h"

namespace zarvo_module {
namespace {

struct NativeClass {
  PyTypeObject *type;
  const ZarvoOperations *table;
};

// One entry per class of the module, six at most.
const int MAX_NATIVE_CLASSES = 8;
NativeClass native_classes[MAX_NATIVE_CLASSES];
int num_of_native_classes = 0;

bool RegisterNativeClass(PyTypeObject *type, const ZarvoOperations *table) {
  if (num_of_native_classes == MAX_NATIVE_CLASSES) {
    PyErr_SetString(PyExc_SystemError, "too many native classes");
    return false;
  }
  native_classes[num_of_native_classes].type = type;
  native_classes[num_of_native_classes].table = table;
  ++num_of_native_classes;
  return true;
}

// Follows tp_base alone, so a further base of a Python class with several goes unseen here;
// FindOperations checks for those.
const NativeClass *NearestNativeClass(PyTypeObject *type) {
  for (PyTypeObject *t = type; t != nullptr; t = t->tp_base) {
    for (int i = 0; i < num_of_native_classes; ++i) {
      if (native_classes[i].type == t) {
        return &native_classes[i];
      }
    }
  }
  return nullptr;
}

}  // namespace

bool ReadyNativeClass(PyTypeObject *type, const NativeClassDef &def) {
  Py_SET_REFCNT(reinterpret_cast<PyObject *>(type), 1);
  type->tp_name = def.name;
  type->tp_doc = def.doc;
  type->tp_base = def.base;
  type->tp_basicsize = def.basicsize;
  // Flags set beforehand (the collector's, for a class that can own a
  // cycle) are kept.
  type->tp_flags |= Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
  type->tp_new = def.new_object;
  type->tp_init = def.init;
  type->tp_dealloc = def.dealloc;
  type->tp_methods = def.methods;
  type->tp_as_sequence = def.sequence;
  type->tp_as_mapping = def.mapping;
  if (PyType_Ready(type) < 0) {
    return false;
  }
  // Recorded after PyType_Ready succeeds, so a type that failed to ready is not in the array.
  return RegisterNativeClass(type, def.table);
}

const ZarvoOperations *FindOperations(PyTypeObject *type) {
  const NativeClass *nearest = NearestNativeClass(type);
  if (nearest == nullptr) {
    PyErr_Format(PyExc_TypeError, "%.200s is not a ZARVO class",
                 type->tp_name);
    return nullptr;
  }
  for (int i = 0; i < num_of_native_classes; ++i) {
    PyTypeObject *other = native_classes[i].type;
    // Say native Left and Right both derive from Base, and a Python class has both as bases with
    // Left the nearest: Base passes because Left derives from it, while Right is refused.
    if (PyType_IsSubtype(type, other) &&
        !PyType_IsSubtype(nearest->type, other)) {
      PyErr_Format(PyExc_TypeError,
                   "%.200s cannot derive from both %.200s and %.200s",
                   type->tp_name, nearest->type->tp_name, other->tp_name);
      return nullptr;
    }
  }
  return nearest->table;
}

}  // namespace zarvo_module
