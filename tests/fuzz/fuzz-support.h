// What both fuzzers share: a check that aborts with a message, input
// streams over the fuzzer's bytes (seekable or not), and the image a
// structure writes.
#ifndef ZARVO_TESTS_FUZZ_FUZZ_SUPPORT_H
#define ZARVO_TESTS_FUZZ_FUZZ_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <sstream>
#include <streambuf>
#include <string>

#include "base-types.h"

// A failed check is a finding: print where and abort, so that libFuzzer
// saves the input.
#define FUZZ_CHECK(condition)                                               \
  do {                                                                      \
    if (!(condition)) {                                                     \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                   #condition);                                             \
      std::abort();                                                         \
    }                                                                       \
  } while (0)

namespace zarvo_fuzz {

using zarvodic::BaseType;
using zarvodic::SizeType;

// A read-only stream buffer over bytes owned by the caller. Unless it is
// seekable it cannot tell its position, like a pipe, which sends the
// image reader down its grow-as-units-arrive path.
class ByteBuf : public std::streambuf {
 public:
  ByteBuf(const std::uint8_t *data, SizeType size, bool seekable)
      : seekable_(seekable) {
    char *begin = const_cast<char *>(reinterpret_cast<const char *>(data));
    setg(begin, begin, begin + size);
  }

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                   std::ios_base::openmode which) override {
    if (!seekable_ || !(which & std::ios_base::in)) {
      return pos_type(off_type(-1));
    }
    off_type base = 0;
    if (dir == std::ios_base::cur) {
      base = gptr() - eback();
    } else if (dir == std::ios_base::end) {
      base = egptr() - eback();
    }
    return seekpos(pos_type(base + off), which);
  }

  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    const off_type target = off_type(pos);
    if (!seekable_ || !(which & std::ios_base::in) || target < 0 ||
        target > egptr() - eback()) {
      return pos_type(off_type(-1));
    }
    setg(eback(), eback() + target, egptr());
    return pos;
  }

 private:
  bool seekable_;
};

class ByteStream {
 public:
  ByteStream(const std::uint8_t *data, SizeType size, bool seekable)
      : buf_(data, size, seekable), stream_(&buf_) {}

  std::istream *stream() { return &stream_; }

 private:
  ByteBuf buf_;
  std::istream stream_;
};

template <typename STRUCTURE>
std::string ImageOf(const STRUCTURE &structure) {
  std::ostringstream output;
  FUZZ_CHECK(structure.Write(&output));
  return output.str();
}

}  // namespace zarvo_fuzz

#endif  // ZARVO_TESTS_FUZZ_FUZZ_SUPPORT_H
