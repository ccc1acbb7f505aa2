#ifndef ZARVO_IMAGES_DESCRIPTOR_STREAM_H
#define ZARVO_IMAGES_DESCRIPTOR_STREAM_H

#include <cstddef>
#include <streambuf>

#include "runtime/lock-release.h"

namespace zarvo_module {

// A read-only stream buffer over an open file descriptor, used with the
// interpreter lock released (lock is the scope that released it). Reads
// come in chunks as the core asks for them, so an endless source (a pipe,
// /dev/zero) is read only as far as the images' counts require. Signals are
// checked when a read is interrupted and after every few megabytes, so a
// long or blocked read can be stopped with Ctrl-C; interrupted() then tells
// that the end of input was a handler's exception, not the file's end.
// Seekable where the descriptor is, so that the core can compare an
// image's count with the bytes left before claiming memory.
class DescriptorInputBuffer : public std::streambuf {
 public:
  DescriptorInputBuffer(int descriptor, LockRelease *lock)
      : descriptor_(descriptor), lock_(lock) {}

  DescriptorInputBuffer(const DescriptorInputBuffer &) = delete;
  DescriptorInputBuffer &operator=(const DescriptorInputBuffer &) = delete;

  bool interrupted() const { return interrupted_; }
  // The errno of a failed read, 0 if none failed.
  int error() const { return error_; }

 protected:
  int_type underflow() override;
  // Large reads go straight into the caller's memory.
  std::streamsize xsgetn(char *destination, std::streamsize count) override;
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

 private:
  static constexpr std::size_t CHUNK = 1 << 16;
  static constexpr std::size_t SIGNAL_INTERVAL = 1 << 24;

  // One read(2) into destination: the byte count, 0 at the end of input or
  // when a read failed or a signal handler raised.
  std::size_t ReadSome(char *destination, std::size_t size);

  int descriptor_;
  LockRelease *lock_;
  char chunk_[CHUNK];
  std::size_t since_signal_check_ = 0;
  bool interrupted_ = false;
  int error_ = 0;
};

}  // namespace zarvo_module

#endif  // ZARVO_IMAGES_DESCRIPTOR_STREAM_H
