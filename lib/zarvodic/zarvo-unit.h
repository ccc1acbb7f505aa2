#ifndef ZARVODIC_ZARVO_UNIT_H
#define ZARVODIC_ZARVO_UNIT_H

#include "base-types.h"
#include "base-unit.h"

namespace zarvodic {

// A node of the automaton under construction. While open, child_ is the
// head of its children list; once its children are fixed, the index of the
// fixed state. An end-of-key unit (label 0) keeps the key's value in child_.
class ZarvoUnit {
 public:
  constexpr ZarvoUnit()
      : child_(0), sibling_(0), label_(0), is_state_(false),
        has_sibling_(false) {}

  constexpr void set_child(BaseType child) { child_ = child; }
  constexpr void set_sibling(BaseType sibling) { sibling_ = sibling; }
  constexpr void set_value(ValueType value) {
    child_ = static_cast<BaseType>(value);
  }
  constexpr void set_label(UCharType label) { label_ = label; }
  constexpr void set_is_state(bool is_state) { is_state_ = is_state; }
  constexpr void set_has_sibling(bool has_sibling) {
    has_sibling_ = has_sibling;
  }

  constexpr BaseType child() const { return child_; }
  constexpr BaseType sibling() const { return sibling_; }
  constexpr ValueType value() const { return static_cast<ValueType>(child_); }
  constexpr UCharType label() const { return label_; }
  constexpr bool is_state() const { return is_state_; }
  constexpr bool has_sibling() const { return has_sibling_; }

  // The word this unit becomes once fixed (see BaseUnit).
  constexpr BaseType base() const {
    const BaseType sibling_bit = has_sibling_ ? BaseUnit::HAS_SIBLING_BIT : 0;
    if (label_ == '\0') {
      return (child_ << BaseUnit::VALUE_SHIFT) | sibling_bit;
    }
    return (child_ << BaseUnit::CHILD_SHIFT) |
           (is_state_ ? BaseUnit::IS_STATE_BIT : 0) | sibling_bit;
  }

  constexpr void Clear() {
    child_ = 0;
    sibling_ = 0;
    label_ = '\0';
    is_state_ = false;
    has_sibling_ = false;
  }

 private:
  BaseType child_;
  BaseType sibling_;
  UCharType label_;
  bool is_state_;
  bool has_sibling_;
};

// A fixed transition reads back, through BaseUnit, what its unit held.
static_assert(
    [] {
      ZarvoUnit unit;
      unit.set_label('a');
      unit.set_child((static_cast<BaseType>(1) << 30) - 1);
      unit.set_is_state(true);
      unit.set_has_sibling(true);
      BaseUnit fixed;
      fixed.set_base(unit.base());
      return fixed.child() == unit.child() && fixed.is_state() &&
             fixed.has_sibling();
    }(),
    "a transition keeps its child in bits 2-31, is_state and has_sibling");
static_assert(
    [] {
      ZarvoUnit unit;
      unit.set_value(0x7FFFFFFF);
      unit.set_has_sibling(true);
      BaseUnit fixed;
      fixed.set_base(unit.base());
      return fixed.value() == 0x7FFFFFFF && fixed.has_sibling();
    }(),
    "an end of key keeps its value in bits 1-31 and has_sibling");

}  // namespace zarvodic

#endif  // ZARVODIC_ZARVO_UNIT_H
