#ifndef ZARVODIC_UNIT_ARRAY_H
#define ZARVODIC_UNIT_ARRAY_H

#include <iostream>
#include <vector>

#include "base-types.h"
#include "image-io.h"

namespace zarvodic {

// The units of an array image, owned or served from memory that the caller
// keeps: the storage that the dictionary and the guide share. Its image is
// a 32-bit unit count, then the units in machine byte order. units() is
// null exactly when size() is 0.
template <typename UNIT_TYPE>
class UnitArray {
 public:
  typedef UNIT_TYPE UnitType;

  UnitArray() : units_(nullptr), size_(0), units_buf_() {}

  UnitArray(const UnitArray &) = delete;
  UnitArray &operator=(const UnitArray &) = delete;

  const UnitType *units() const { return units_; }
  SizeType size() const { return size_; }
  SizeType total_size() const { return sizeof(UnitType) * size_; }
  SizeType file_size() const { return sizeof(BaseType) + total_size(); }

  bool Write(std::ostream *output) const {
    return WriteImage(output, units_, size_);
  }

  // Reads an image; on failure the array is unchanged. Memory is claimed
  // only as fast as the input delivers units, so a damaged count cannot
  // cause a huge allocation.
  bool Read(std::istream *input) {
    std::vector<UnitType> units_buf;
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
    std::vector<UnitType>().swap(units_buf_);
  }

  // Takes *units_buf as the units and hands back the ones owned before
  // (none when an image was mapped).
  void SwapUnitsBuf(std::vector<UnitType> *units_buf) {
    units_buf_.swap(*units_buf);
    units_ = units_buf_.empty() ? nullptr : &units_buf_[0];
    size_ = static_cast<BaseType>(units_buf_.size());
  }

 protected:
  // Read directly by the queries of Dictionary and Guide, which check every
  // index against size_ themselves; through units() and size() GCC
  // compiled the completer's loop a few percent slower.
  const UnitType *units_;
  SizeType size_;

 private:
  // Empty while an image is mapped.
  std::vector<UnitType> units_buf_;
};

}  // namespace zarvodic

#endif  // ZARVODIC_UNIT_ARRAY_H
