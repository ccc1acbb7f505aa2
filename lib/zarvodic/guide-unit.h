#ifndef ZARVODIC_GUIDE_UNIT_H
#define ZARVODIC_GUIDE_UNIT_H

#include "base-types.h"

namespace zarvodic {

// The guide entry of one dictionary unit: the label of the node's first
// child and the label of its next sibling, end-of-key transitions left out.
class GuideUnit {
 public:
  GuideUnit() : child_(0), sibling_(0) {}

  void set_child(UCharType child) { child_ = child; }
  void set_sibling(UCharType sibling) { sibling_ = sibling; }

  UCharType child() const { return child_; }
  UCharType sibling() const { return sibling_; }

 private:
  UCharType child_;
  UCharType sibling_;
};

}  // namespace zarvodic

#endif  // ZARVODIC_GUIDE_UNIT_H
