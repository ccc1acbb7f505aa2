#ifndef ZARVODIC_BIT_POOL_H
#define ZARVODIC_BIT_POOL_H

#include <cstdint>
#include <utility>

#include "object-pool.h"

namespace zarvodic {

// A growable bit array in 64-bit words; every new bit reads 0. Room for
// BLOCK_SIZE bits is claimed at first.
template <SizeType BLOCK_SIZE = 1 << 10>
class BitPool {
 public:
  BitPool() : words_(), size_(0) {}

  BitPool(const BitPool &) = delete;
  BitPool &operator=(const BitPool &) = delete;

  bool get(SizeType index) const {
    return ((words_[index / 64] >> (index % 64)) & 1) != 0;
  }
  void set(SizeType index, bool bit) {
    const std::uint64_t flag = static_cast<std::uint64_t>(1) << (index % 64);
    if (bit) {
      words_[index / 64] |= flag;
    } else {
      words_[index / 64] &= ~flag;
    }
  }

  SizeType size() const { return size_; }

  // Bits 64 * w to 64 * w + 63 as one word, bit i of the pool at bit
  // i % 64; bits past size() read 0.
  std::uint64_t word(SizeType w) const {
    return w < words_.size() ? words_[w] : 0;
  }

  SizeType Allocate() {
    if (size_ % 64 == 0) {
      words_.Allocate();
    }
    return size_++;
  }

  void Clear() {
    words_.Clear();
    size_ = 0;
  }

  void Swap(BitPool *bit_pool) {
    words_.Swap(&bit_pool->words_);
    std::swap(size_, bit_pool->size_);
  }

 private:
  ObjectPool<std::uint64_t, (BLOCK_SIZE + 63) / 64> words_;
  SizeType size_;
};

}  // namespace zarvodic

#endif  // ZARVODIC_BIT_POOL_H
