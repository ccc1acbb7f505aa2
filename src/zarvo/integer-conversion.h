#ifndef ZARVO_INTEGER_CONVERSION_H
#define ZARVO_INTEGER_CONVERSION_H

#include <cstdint>

#include "py-ref.h"

namespace zarvo_module {

// Converts an object with an integer conversion to a signed 32-bit value.
// TypeError "an integer is required" for objects without one, OverflowError
// "value too large to convert to int" outside the range. Returns false with
// an error set.
bool ToInt32(PyObject *object, std::int32_t *value);

}  // namespace zarvo_module

#endif  // ZARVO_INTEGER_CONVERSION_H
