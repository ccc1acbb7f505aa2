#ifndef ZARVO_CLASSES_INT_INT_CLASS_H
#define ZARVO_CLASSES_INT_INT_CLASS_H

#include "classes/int/int-lookups.h"

namespace zarvo_module {

// The operation table of IntZARVO: ZARVO's operations, then get, get_value
// and b_get_value. Its objects are those of ZARVO; the values live in the
// dictionary's leaf units.
struct IntZarvoOperations : ZarvoOperations {
  IntLookupOperations lookups;
};

PyTypeObject *IntZarvoType();

// Readies the type and fills its table from ZARVO's, which must be ready.
bool InitIntZarvoType();

}  // namespace zarvo_module

#endif  // ZARVO_CLASSES_INT_INT_CLASS_H
