#ifndef ZARVODIC_IMAGE_IO_H
#define ZARVODIC_IMAGE_IO_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <vector>

#include "base-types.h"

namespace zarvodic {

// The bytes left in a seekable stream, or -1 when the stream cannot tell.
inline std::streamoff RemainingBytes(std::istream *input) {
  const std::istream::pos_type here = input->tellg();
  if (here == std::istream::pos_type(-1)) {
    input->clear(input->rdstate() & ~std::ios::failbit);
    return -1;
  }
  input->seekg(0, std::ios::end);
  const std::istream::pos_type end = input->tellg();
  input->seekg(here);
  if (end == std::istream::pos_type(-1) || !*input) {
    input->clear();
    input->seekg(here);
    return -1;
  }
  return static_cast<std::streamoff>(end - here);
}

// Reads the images of the dictionary and the guide: a 32-bit count N in
// machine byte order, then N units. The count is not trusted: where the
// stream can tell how many bytes are left, a count beyond them fails before
// anything is allocated; elsewhere memory grows only as fast as units
// actually arrive. On failure the stream's failbit is set and *units is
// untouched.
template <typename UNIT_TYPE>
bool ReadImage(std::istream *input, std::vector<UNIT_TYPE> *units) {
  BaseType count = 0;
  if (!input->read(reinterpret_cast<char *>(&count), sizeof(count))) {
    return false;
  }
  const SizeType total = count;

  const std::streamoff remaining = RemainingBytes(input);
  if (remaining >= 0) {
    if (static_cast<SizeType>(remaining) / sizeof(UNIT_TYPE) < total) {
      input->setstate(std::ios::failbit);
      return false;
    }
  }

  std::vector<UNIT_TYPE> buf;
  if (remaining >= 0) {
    buf.reserve(total);
  }
  const SizeType MIN_CHUNK = 4096;
  SizeType done = 0;
  while (done < total) {
    SizeType chunk = std::min(total - done, std::max(done, MIN_CHUNK));
    buf.resize(done + chunk);
    if (!input->read(
            reinterpret_cast<char *>(&buf[done]),
            static_cast<std::streamsize>(chunk * sizeof(UNIT_TYPE)))) {
      return false;
    }
    done += chunk;
  }
  units->swap(buf);
  return true;
}

// Serves the units of an image that lies in memory without copying them:
// *units points into the image and the owned buffer is released. Fails,
// changing nothing, for an image shorter than its count claims, and for
// units not aligned for UNIT_TYPE (ReadImage can copy those instead).
// *consumed is the image's length.
template <typename UNIT_TYPE>
bool MapImage(const void *image, SizeType image_size, SizeType *consumed,
              const UNIT_TYPE **units, SizeType *size,
              std::vector<UNIT_TYPE> *units_buf) {
  if (image_size < sizeof(BaseType)) {
    return false;
  }
  BaseType count = 0;
  std::memcpy(&count, image, sizeof(count));
  if ((image_size - sizeof(BaseType)) / sizeof(UNIT_TYPE) < count) {
    return false;
  }
  const char *first = static_cast<const char *>(image) + sizeof(BaseType);
  if (reinterpret_cast<std::uintptr_t>(first) % alignof(UNIT_TYPE) != 0) {
    return false;
  }
  std::vector<UNIT_TYPE>().swap(*units_buf);
  *units = count != 0 ? reinterpret_cast<const UNIT_TYPE *>(first) : nullptr;
  *size = count;
  *consumed = sizeof(BaseType) + sizeof(UNIT_TYPE) * count;
  return true;
}

// Writes an image: the count, then the units. Stops after the count when
// the stream has failed, so a broken stream gets nothing more.
template <typename UNIT_TYPE>
bool WriteImage(std::ostream *output, const UNIT_TYPE *units, SizeType size) {
  const BaseType count = static_cast<BaseType>(size);
  if (!output->write(reinterpret_cast<const char *>(&count), sizeof(count))) {
    return false;
  }
  return static_cast<bool>(
      output->write(reinterpret_cast<const char *>(units),
                    static_cast<std::streamsize>(sizeof(UNIT_TYPE) * size)));
}

}  // namespace zarvodic

#endif  // ZARVODIC_IMAGE_IO_H
