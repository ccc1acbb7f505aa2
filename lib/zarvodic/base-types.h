#ifndef ZARVODIC_BASE_TYPES_H
#define ZARVODIC_BASE_TYPES_H

#include <cstddef>
#include <cstdint>

namespace zarvodic {

// Indices into the arrays and raw unit words.
typedef std::uint32_t BaseType;
// Values stored with keys: 0 ... 2^31 - 1.
typedef std::int32_t ValueType;
typedef char CharType;
// Transition labels.
typedef unsigned char UCharType;
typedef std::size_t SizeType;

}  // namespace zarvodic

#endif  // ZARVODIC_BASE_TYPES_H
