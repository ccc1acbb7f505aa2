/*
 * Feeds a std::istream from a file descriptor through one chunk buffer. Small reads are served
 * from the buffer, which underflow refills, while xsgetn sends large ones directly to ReadSome.
 * The descriptor's own position is therefore ahead of the stream's by the unread buffered bytes,
 * and seekoff corrects for that. A failed read or a raising signal handler is remembered, and
 * every later ReadSome returns 0.
 */
#include "images/descriptor-stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zarvo_module {

std::size_t DescriptorInputBuffer::ReadSome(char *destination,
                                            std::size_t size) {
  if (interrupted_ || error_ != 0) {
    return 0;
  }
  // Counts bytes across calls: after 256 full chunks of 65536 bytes the total reaches 16777216,
  // and the next call checks signals before reading.
  if (since_signal_check_ >= SIGNAL_INTERVAL) {
    since_signal_check_ = 0;
    if (!lock_->CheckSignals()) {
      interrupted_ = true;
      return 0;
    }
  }
  for (;;) {
    const ssize_t count = ::read(descriptor_, destination, size);
    if (count >= 0) {
      since_signal_check_ += static_cast<std::size_t>(count);
      return static_cast<std::size_t>(count);
    }
    if (errno != EINTR) {
      error_ = errno;
      return 0;
    }
    // An interrupted read transferred nothing, so once the handlers have run without raising, the
    // same read is simply tried again.
    if (!lock_->CheckSignals()) {
      interrupted_ = true;
      return 0;
    }
  }
}

DescriptorInputBuffer::int_type DescriptorInputBuffer::underflow() {
  if (gptr() < egptr()) {
    return traits_type::to_int_type(*gptr());
  }
  const std::size_t count = ReadSome(chunk_, CHUNK);
  if (count == 0) {
    return traits_type::eof();
  }
  setg(chunk_, chunk_, chunk_ + count);
  return traits_type::to_int_type(*gptr());
}

std::streamsize DescriptorInputBuffer::xsgetn(char *destination,
                                              std::streamsize count) {
  std::streamsize done = 0;
  // Buffered bytes precede whatever the descriptor gives next, so they must be used up before any
  // direct read.
  const std::streamsize buffered = egptr() - gptr();
  if (buffered > 0) {
    done = std::min(buffered, count);
    std::memcpy(destination, gptr(), static_cast<std::size_t>(done));
    gbump(static_cast<int>(done));
  }
  while (done < count) {
    const std::size_t want = static_cast<std::size_t>(count - done);
    // For example, if 200000 bytes are wanted and a direct read gives 150000, the remaining 50000
    // come through underflow; a full chunk then leaves 15536 bytes buffered.
    if (want < CHUNK) {
      // Small remainders go through the buffer, so that the next small
      // read is served from memory.
      if (underflow() == traits_type::eof()) {
        break;
      }
      const std::streamsize take =
          std::min<std::streamsize>(egptr() - gptr(), count - done);
      std::memcpy(destination + done, gptr(), static_cast<std::size_t>(take));
      gbump(static_cast<int>(take));
      done += take;
      continue;
    }
    // At most a signal interval per read, so signals are checked between.
    const std::size_t got =
        ReadSome(destination + done, std::min(want, SIGNAL_INTERVAL));
    if (got == 0) {
      break;
    }
    done += static_cast<std::streamsize>(got);
  }
  return done;
}

DescriptorInputBuffer::pos_type DescriptorInputBuffer::seekoff(
    off_type offset, std::ios_base::seekdir direction,
    std::ios_base::openmode which) {
  const pos_type failed = pos_type(off_type(-1));
  if ((which & std::ios_base::in) == 0) {
    return failed;
  }
  // The descriptor stands after the buffered bytes.
  const off_type buffered = egptr() - gptr();
  // A plain position query keeps the buffer: with the descriptor at 65536 and 65526 bytes unread,
  // the answer is 10.
  if (direction == std::ios_base::cur && offset == 0) {
    const off_t here = ::lseek(descriptor_, 0, SEEK_CUR);
    return here < 0 ? failed : pos_type(off_type(here) - buffered);
  }
  off_t target;
  if (direction == std::ios_base::beg) {
    target = ::lseek(descriptor_, offset, SEEK_SET);
  } else if (direction == std::ios_base::end) {
    target = ::lseek(descriptor_, offset, SEEK_END);
  } else {
    // A relative move counts from the stream's position, so the unread bytes are subtracted first.
    const off_t here = ::lseek(descriptor_, 0, SEEK_CUR);
    target = here < 0
                 ? here
                 : ::lseek(descriptor_, here - buffered + offset, SEEK_SET);
  }
  if (target < 0) {
    return failed;
  }
  // The buffered bytes belong to the old position; emptying the buffer makes the next read start
  // at the target. A failed seek returns earlier and keeps them.
  setg(chunk_, chunk_, chunk_);
  return pos_type(off_type(target));
}

DescriptorInputBuffer::pos_type DescriptorInputBuffer::seekpos(
    pos_type position, std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

}  // namespace zarvo_module
