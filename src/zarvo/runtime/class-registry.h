#ifndef ZARVO_RUNTIME_CLASS_REGISTRY_H
#define ZARVO_RUNTIME_CLASS_REGISTRY_H

#include "runtime/operation-table.h"

namespace zarvo_module {

// What distinguishes one of the module's native classes; the rest of its
// type is the same for all of them.
struct NativeClassDef {
  const char *name;  // "zarvo.ZARVO"
  const char *doc;
  PyTypeObject *base;  // null for ZARVO
  Py_ssize_t basicsize;
  newfunc new_object;
  initproc init;
  // A function of its own per native class, even where it only forwards:
  // the interpreter's layout check for __class__ assignment then tells the
  // native classes apart, so that no object can be moved to a class whose
  // operation table has another shape.
  destructor dealloc;
  PyMethodDef *methods;
  PySequenceMethods *sequence;  // may be null
  PyMappingMethods *mapping;    // may be null
  const ZarvoOperations *table;
};

// Readies a native class (subclassable from Python) and records its
// operation table; false with an error set.
bool ReadyNativeClass(PyTypeObject *type, const NativeClassDef &def);

// The table of type's nearest native class: type itself or the first of its
// bases (a Python subclass) that was registered. Null with TypeError set if
// there is none, or if type also derives from a native class outside that
// class's ancestry (a Python class with two native branches among its
// bases), whose methods would find a table of another shape.
const ZarvoOperations *FindOperations(PyTypeObject *type);

}  // namespace zarvo_module

#endif  // ZARVO_RUNTIME_CLASS_REGISTRY_H
