#ifndef ZARVODIC_GUIDE_UNIT_H
#define ZARVODIC_GUIDE_UNIT_H

#include <cstddef>
#include <type_traits>

#include "base-types.h"

namespace zarvodic {

// The guide entry of one dictionary unit: the label of the node's first
// child and the label of its next sibling, end-of-key transitions left out.
class GuideUnit {
 public:
  constexpr GuideUnit() : child_(0), sibling_(0) {
    // The image holds an entry as its child byte, then its sibling byte.
    static_assert(offsetof(GuideUnit, child_) == 0 &&
                      offsetof(GuideUnit, sibling_) == 1,
                  "child in byte 0, sibling in byte 1");
  }

  constexpr void set_child(UCharType child) { child_ = child; }
  constexpr void set_sibling(UCharType sibling) { sibling_ = sibling; }

  constexpr UCharType child() const { return child_; }
  constexpr UCharType sibling() const { return sibling_; }

 private:
  UCharType child_;
  UCharType sibling_;
};

static_assert(sizeof(GuideUnit) == 2 && alignof(GuideUnit) == 1,
              "an entry is two bytes of the image, mapped at any address");
static_assert(std::is_trivially_copyable<GuideUnit>::value,
              "images are written and mapped as the entries' bytes");

}  // namespace zarvodic

#endif  // ZARVODIC_GUIDE_UNIT_H
