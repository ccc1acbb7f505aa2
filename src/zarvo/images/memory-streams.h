#ifndef ZARVO_IMAGES_MEMORY_STREAMS_H
#define ZARVO_IMAGES_MEMORY_STREAMS_H

#include <cstddef>
#include <streambuf>

namespace zarvo_module {

// A read-only, seekable stream buffer over bytes owned by someone else.
// Seekable, so that the core can tell how many bytes are left before it
// claims memory for an image's units; nothing is copied.
class MemoryInputBuffer : public std::streambuf {
 public:
  MemoryInputBuffer(const char *data, std::size_t size) {
    char *begin = const_cast<char *>(data);
    setg(begin, begin, begin + size);
  }

 protected:
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                   std::ios_base::openmode which) override {
    if ((which & std::ios_base::in) == 0) {
      return pos_type(off_type(-1));
    }
    const off_type size = egptr() - eback();
    off_type base = 0;
    if (direction == std::ios_base::cur) {
      base = gptr() - eback();
    } else if (direction == std::ios_base::end) {
      base = size;
    }
    if ((offset < 0 && -offset > base) ||
        (offset > 0 && offset > size - base)) {
      return pos_type(off_type(-1));
    }
    const off_type target = base + offset;
    setg(eback(), eback() + target, egptr());
    return pos_type(target);
  }

  pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
    return seekoff(off_type(position), std::ios_base::beg, which);
  }
};

// A stream buffer that writes into a fixed area and refuses to go past it.
class FixedOutputBuffer : public std::streambuf {
 public:
  FixedOutputBuffer(char *data, std::size_t size) { setp(data, data + size); }
  std::size_t written() const {
    return static_cast<std::size_t>(pptr() - pbase());
  }
};

}  // namespace zarvo_module

#endif  // ZARVO_IMAGES_MEMORY_STREAMS_H
