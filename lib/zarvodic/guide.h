#ifndef ZARVODIC_GUIDE_H
#define ZARVODIC_GUIDE_H

#include <iostream>
#include <vector>

#include "guide-unit.h"
#include "image-io.h"

namespace zarvodic {

// The side table that lists a node's children for enumeration, indexed
// like the dictionary's units. A guide read from an image need not match
// its dictionary, so an index past size() reads as "no child, no sibling".
class Guide {
 public:
  Guide() : units_(nullptr), size_(0), units_buf_() {}

  Guide(const Guide &) = delete;
  Guide &operator=(const Guide &) = delete;

  BaseType root() const { return 0; }

  UCharType child(BaseType index) const {
    return index < size_ ? units_[index].child() : 0;
  }
  UCharType sibling(BaseType index) const {
    return index < size_ ? units_[index].sibling() : 0;
  }

  const GuideUnit *units() const { return units_; }
  SizeType size() const { return size_; }
  SizeType total_size() const { return sizeof(GuideUnit) * size_; }
  SizeType file_size() const { return sizeof(BaseType) + total_size(); }

  // The image: a 32-bit entry count, then child and sibling byte per entry.
  bool Write(std::ostream *output) const {
    return WriteImage(output, units_, size_);
  }

  // Reads an image; on failure the guide is unchanged.
  bool Read(std::istream *input) {
    std::vector<GuideUnit> units_buf;
    if (!ReadImage(input, &units_buf)) {
      return false;
    }
    SwapUnitsBuf(&units_buf);
    return true;
  }

  // Serves the units of an image in memory without copying them; the
  // memory must outlive the use of this object, or the next Map, Read,
  // Clear or SwapUnitsBuf. Fails, changing nothing, for a truncated or
  // misaligned image. *consumed is set to the image's length.
  bool Map(const void *image, SizeType image_size, SizeType *consumed) {
    return MapImage(image, image_size, consumed, &units_, &size_, &units_buf_);
  }

  void Clear() {
    units_ = nullptr;
    size_ = 0;
    std::vector<GuideUnit>().swap(units_buf_);
  }

  void SwapUnitsBuf(std::vector<GuideUnit> *units_buf) {
    units_buf_.swap(*units_buf);
    units_ = units_buf_.empty() ? nullptr : &units_buf_[0];
    size_ = static_cast<BaseType>(units_buf_.size());
  }

 private:
  const GuideUnit *units_;
  SizeType size_;
  std::vector<GuideUnit> units_buf_;
};

}  // namespace zarvodic

#endif  // ZARVODIC_GUIDE_H
