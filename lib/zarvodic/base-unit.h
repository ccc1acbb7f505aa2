#ifndef ZARVODIC_BASE_UNIT_H
#define ZARVODIC_BASE_UNIT_H

#include "base-types.h"

namespace zarvodic {

// One transition of a fixed automaton, packed into a word:
//   bit 0      has_sibling (the next index belongs to the same state)
//   bit 1      is_state (first transition of its state; label != 0 only)
//   bits 2-31  child: first transition of the target state (label != 0)
//   bits 1-31  value of the key (label == 0, end of key)
class BaseUnit {
 public:
  BaseUnit() : base_(0) {}

  void set_base(BaseType base) { base_ = base; }
  BaseType base() const { return base_; }

  BaseType child() const { return base_ >> 2; }
  ValueType value() const { return static_cast<ValueType>(base_ >> 1); }
  bool has_sibling() const { return (base_ & 1) ? true : false; }
  bool is_state() const { return (base_ & 2) ? true : false; }

 private:
  BaseType base_;
};

}  // namespace zarvodic

#endif  // ZARVODIC_BASE_UNIT_H
