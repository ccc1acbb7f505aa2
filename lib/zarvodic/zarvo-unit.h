#ifndef ZARVODIC_ZARVO_UNIT_H
#define ZARVODIC_ZARVO_UNIT_H

#include "base-types.h"

namespace zarvodic {

// A node of the automaton under construction. While open, child_ is the
// head of its children list; once its children are fixed, the index of the
// fixed state. An end-of-key unit (label 0) keeps the key's value in child_.
class ZarvoUnit {
 public:
  ZarvoUnit()
      : child_(0), sibling_(0), label_(0), is_state_(false),
        has_sibling_(false) {}

  void set_child(BaseType child) { child_ = child; }
  void set_sibling(BaseType sibling) { sibling_ = sibling; }
  void set_value(ValueType value) { child_ = static_cast<BaseType>(value); }
  void set_label(UCharType label) { label_ = label; }
  void set_is_state(bool is_state) { is_state_ = is_state; }
  void set_has_sibling(bool has_sibling) { has_sibling_ = has_sibling; }

  BaseType child() const { return child_; }
  BaseType sibling() const { return sibling_; }
  ValueType value() const { return static_cast<ValueType>(child_); }
  UCharType label() const { return label_; }
  bool is_state() const { return is_state_; }
  bool has_sibling() const { return has_sibling_; }

  // The word this unit becomes once fixed (see BaseUnit).
  BaseType base() const {
    if (label_ == '\0') {
      return (child_ << 1) | (has_sibling_ ? 1 : 0);
    }
    return (child_ << 2) | (is_state_ ? 2 : 0) | (has_sibling_ ? 1 : 0);
  }

  void Clear() {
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

}  // namespace zarvodic

#endif  // ZARVODIC_ZARVO_UNIT_H
