#ifndef ZARVO_CLASS_REGISTRY_H
#define ZARVO_CLASS_REGISTRY_H

#include "operation-table.h"

namespace zarvo_module {

// Records the operation table of one of the module's native classes.
void RegisterNativeClass(PyTypeObject *type, const ZarvoOperations *table);

// The table of type's nearest native class: type itself or the first of its
// bases (a Python subclass) that was registered; null if there is none.
const ZarvoOperations *FindOperations(PyTypeObject *type);

}  // namespace zarvo_module

#endif  // ZARVO_CLASS_REGISTRY_H
