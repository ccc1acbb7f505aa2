#ifndef ZARVODIC_DICTIONARY_UNIT_H
#define ZARVODIC_DICTIONARY_UNIT_H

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

  DictionaryUnit() : base_(0) {}

  // Fails for an offset of 2^29 or more. The extended form keeps only
  // offsets whose low 8 bits are 0, the only ones the builder makes.
  bool set_offset(BaseType offset) {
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
  void set_has_leaf() { base_ |= HAS_LEAF_BIT; }
  void set_value(ValueType value) {
    base_ = static_cast<BaseType>(value) | IS_LEAF_BIT;
  }
  void set_label(UCharType label) {
    base_ = (base_ & ~static_cast<BaseType>(0xFF)) | label;
  }

  bool has_leaf() const { return (base_ & HAS_LEAF_BIT) ? true : false; }
  ValueType value() const {
    return static_cast<ValueType>(base_ & ~IS_LEAF_BIT);
  }
  // A leaf's label has bit 31 set, so it never matches a byte label.
  BaseType label() const { return base_ & (IS_LEAF_BIT | 0xFF); }
  BaseType offset() const {
    return (base_ >> 10) << ((base_ & EXTENSION_BIT) >> 6);
  }

  BaseType base() const { return base_; }

 private:
  BaseType base_;
};

}  // namespace zarvodic

#endif  // ZARVODIC_DICTIONARY_UNIT_H
