#ifndef ZARVODIC_GUIDE_H
#define ZARVODIC_GUIDE_H

#include "guide-unit.h"
#include "unit-array.h"

namespace zarvodic {

// The side table that lists a node's children for enumeration, indexed
// like the dictionary's units; its image holds a child and a sibling byte
// per entry (see UnitArray). A guide read from an image need not match its
// dictionary, so an index past size() reads as "no child, no sibling".
class Guide : public UnitArray<GuideUnit> {
 public:
  Guide() {}

  Guide(const Guide &) = delete;
  Guide &operator=(const Guide &) = delete;

  BaseType root() const { return 0; }

  UCharType child(BaseType index) const {
    return index < size_ ? units_[index].child() : 0;
  }
  UCharType sibling(BaseType index) const {
    return index < size_ ? units_[index].sibling() : 0;
  }
};

}  // namespace zarvodic

#endif  // ZARVODIC_GUIDE_H
