/*
 * Maps Python types to operation tables through a small fixed array, filled by registration and
 * searched linearly for a type and then its bases.
 */
#include "class-registry.h"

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

}  // namespace

void RegisterNativeClass(PyTypeObject *type, const ZarvoOperations *table) {
  if (num_of_native_classes < MAX_NATIVE_CLASSES) {
    native_classes[num_of_native_classes].type = type;
    native_classes[num_of_native_classes].table = table;
    ++num_of_native_classes;
  }
}

const ZarvoOperations *FindOperations(PyTypeObject *type) {
  // Going from the derived type towards its bases lets a subclass's own entry win over its
  // parent's. A null type gives null.
  for (PyTypeObject *t = type; t != nullptr; t = t->tp_base) {
    for (int i = 0; i < num_of_native_classes; ++i) {
      if (native_classes[i].type == t) {
        return native_classes[i].table;
      }
    }
  }
  return nullptr;
}

}  // namespace zarvo_module
