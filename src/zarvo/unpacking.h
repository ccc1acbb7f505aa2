#ifndef ZARVO_UNPACKING_H
#define ZARVO_UNPACKING_H

#include "py-ref.h"

namespace zarvo_module {

// Unpacks an iterable into exactly two values, like `a, b = item`, with
// the messages "too many values to unpack (expected 2)" and "need more
// than N value(s) to unpack". Returns false with an error set.
bool UnpackPair(PyObject *item, Ref *first, Ref *second);

}  // namespace zarvo_module

#endif  // ZARVO_UNPACKING_H
