#ifndef ZARVODIC_DICTIONARY_UNIT_H
#define ZARVODIC_DICTIONARY_UNIT_H

#include <type_traits>

#include "base-types.h"

namespace zarvodic {

// One unit of the double array: a node, a leaf or a filler.
//   node:   bits 10-30 offset field, bit 9 extension (field << 8),
//           bit 8 has leaf, bits 0-7 label of the transition into the node
//   leaf:   bit 31 set, bits 0-30 value
//   filler: only a label, never reached from a placed node
class DictionaryUnit {
 public:
  static constexpr BaseType OFFSET_MAX = static_cast<BaseType>(1) << 21;
  static constexpr BaseType IS_LEAF_BIT = static_cast<BaseType>(1) << 31;
  static constexpr BaseType HAS_LEAF_BIT = static_cast<BaseType>(1) << 8;
  static constexpr BaseType EXTENSION_BIT = static_cast<BaseType>(1) << 9;

  constexpr DictionaryUnit() : base_(0) {}

  // Fails for an offset of 2^29 or more. The extended form keeps only
  // offsets whose low 8 bits are 0, the only ones the builder makes.
  constexpr bool set_offset(BaseType offset) {
    if (offset >= (OFFSET_MAX << 8)) {
      return false;
    }
    base_ &= IS_LEAF_BIT | HAS_LEAF_BIT | 0xFF;
    if (offset < OFFSET_MAX) {
      base_ |= (offset << 10);
    } else {
      base_ |= (offset << 2) | EXTENSION_BIT;
    }
    return true;
  }
  constexpr void set_has_leaf() { base_ |= HAS_LEAF_BIT; }
  constexpr void set_value(ValueType value) {
    base_ = static_cast<BaseType>(value) | IS_LEAF_BIT;
  }
  constexpr void set_label(UCharType label) {
    base_ = (base_ & ~static_cast<BaseType>(0xFF)) | label;
  }

  constexpr bool has_leaf() const {
    return (base_ & HAS_LEAF_BIT) ? true : false;
  }
  constexpr ValueType value() const {
    return static_cast<ValueType>(base_ & ~IS_LEAF_BIT);
  }
  // A leaf's label has bit 31 set, so it never matches a byte label.
  constexpr BaseType label() const { return base_ & (IS_LEAF_BIT | 0xFF); }
  constexpr BaseType offset() const {
    return (base_ >> 10) << ((base_ & EXTENSION_BIT) >> 6);
  }

  constexpr BaseType base() const { return base_; }

 private:
  BaseType base_;
};

// The layout above is the image's, unit for unit.
static_assert(sizeof(DictionaryUnit) == 4 &&
                  alignof(DictionaryUnit) == alignof(BaseType),
              "a unit is one 32-bit word of the image");
static_assert(std::is_trivially_copyable<DictionaryUnit>::value,
              "images are written and mapped as the units' bytes");
static_assert(DictionaryUnit::IS_LEAF_BIT == 0x80000000u &&
                  DictionaryUnit::EXTENSION_BIT == 0x200u &&
                  DictionaryUnit::HAS_LEAF_BIT == 0x100u,
              "flags in bits 31, 9 and 8");
static_assert((DictionaryUnit::OFFSET_MAX << 10) ==
                  DictionaryUnit::IS_LEAF_BIT,
              "the offset field fills bits 10-30");
static_assert(
    [] {
      DictionaryUnit unit;
      unit.set_label(0xAB);
      unit.set_has_leaf();
      const bool ok = unit.set_offset(DictionaryUnit::OFFSET_MAX - 1);
      return ok && unit.base() == 0x7FFFFDABu &&
             unit.offset() == DictionaryUnit::OFFSET_MAX - 1 &&
             unit.label() == 0xABu && unit.has_leaf();
    }(),
    "a node: offset in bits 10-30, has leaf in bit 8, label in bits 0-7");
static_assert(
    [] {
      const BaseType largest = (DictionaryUnit::OFFSET_MAX << 8) - 0x100;
      DictionaryUnit unit;
      const bool ok = unit.set_offset(largest);
      return ok && unit.base() == 0x7FFFFE00u && unit.offset() == largest &&
             !unit.set_offset(largest + 0x100);
    }(),
    "an extended offset: bit 9 set, offset >> 8 in the field, below 2^29");
static_assert(
    [] {
      DictionaryUnit unit;
      unit.set_value(0x7FFFFFFF);
      return unit.base() == 0xFFFFFFFFu && unit.value() == 0x7FFFFFFF &&
             unit.label() > 0xFFu;
    }(),
    "a leaf: bit 31 set, value in bits 0-30, a label no byte matches");

}  // namespace zarvodic

#endif  // ZARVODIC_DICTIONARY_UNIT_H
