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
  static constexpr BaseType HAS_SIBLING_BIT = static_cast<BaseType>(1) << 0;
  static constexpr BaseType IS_STATE_BIT = static_cast<BaseType>(1) << 1;
  static constexpr int CHILD_SHIFT = 2;
  static constexpr int VALUE_SHIFT = 1;

  constexpr BaseUnit() : base_(0) {}

  constexpr void set_base(BaseType base) { base_ = base; }
  constexpr BaseType base() const { return base_; }

  constexpr BaseType child() const { return base_ >> CHILD_SHIFT; }
  constexpr ValueType value() const {
    return static_cast<ValueType>(base_ >> VALUE_SHIFT);
  }
  constexpr bool has_sibling() const {
    return (base_ & HAS_SIBLING_BIT) ? true : false;
  }
  constexpr bool is_state() const {
    return (base_ & IS_STATE_BIT) ? true : false;
  }

 private:
  BaseType base_;
};

static_assert(sizeof(BaseUnit) == sizeof(BaseType),
              "a transition is one word");
static_assert(BaseUnit::HAS_SIBLING_BIT == 1u &&
                  BaseUnit::IS_STATE_BIT == 2u && BaseUnit::CHILD_SHIFT == 2 &&
                  BaseUnit::VALUE_SHIFT == 1,
              "the bit positions given above");
static_assert((BaseUnit::HAS_SIBLING_BIT | BaseUnit::IS_STATE_BIT) <
                      (static_cast<BaseType>(1) << BaseUnit::CHILD_SHIFT) &&
                  BaseUnit::HAS_SIBLING_BIT <
                      (static_cast<BaseType>(1) << BaseUnit::VALUE_SHIFT),
              "a child lies above both flags, a value above has_sibling");
static_assert((static_cast<BaseType>(0x7FFFFFFF) << BaseUnit::VALUE_SHIFT >>
               BaseUnit::VALUE_SHIFT) == 0x7FFFFFFFu,
              "every value from 0 to 2^31 - 1 fits");

}  // namespace zarvodic

#endif  // ZARVODIC_BASE_UNIT_H
