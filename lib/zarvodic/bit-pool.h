#ifndef ZARVODIC_BIT_POOL_H
#define ZARVODIC_BIT_POOL_H

#include <cstdint>

#include "object-pool.h"

namespace zarvodic {

// A growable bit array; every new bit reads 0.
template <SizeType BLOCK_SIZE = 1 << 10>
class BitPool {
 public:
  BitPool() : pool_(), size_(0) {}

  BitPool(const BitPool &) = delete;
  BitPool &operator=(const BitPool &) = delete;

  bool get(SizeType index) const {
    return (pool_[PoolIndex(index)] & BitFlag(index)) ? true : false;
  }
  void set(SizeType index, bool bit) {
    if (bit) {
      pool_[PoolIndex(index)] |= BitFlag(index);
    } else {
      pool_[PoolIndex(index)] &= static_cast<UCharType>(~BitFlag(index));
    }
  }

  SizeType size() const { return size_; }

  // Bits 64 * w to 64 * w + 63 as one word, bit i of the pool at bit
  // i % 64; bits past size() read 0, as a new byte starts at 0.
  std::uint64_t word(SizeType w) const {
    std::uint64_t bits = 0;
    const SizeType num_of_bytes = (size_ + 7) / 8;
    for (SizeType i = 0; i < 8 && w * 8 + i < num_of_bytes; ++i) {
      bits |= static_cast<std::uint64_t>(pool_[w * 8 + i]) << (8 * i);
    }
    return bits;
  }

  SizeType Allocate() {
    SizeType pool_index = PoolIndex(size_);
    if (pool_index == pool_.size()) {
      pool_[pool_.Allocate()] = '\0';
    }
    return size_++;
  }

  void Clear() {
    pool_.Clear();
    size_ = 0;
  }

  void Swap(BitPool *bit_pool) {
    pool_.Swap(&bit_pool->pool_);
    SizeType temp = size_;
    size_ = bit_pool->size_;
    bit_pool->size_ = temp;
  }

 private:
  ObjectPool<UCharType, BLOCK_SIZE> pool_;
  SizeType size_;

  static SizeType PoolIndex(SizeType index) { return index / 8; }
  static UCharType BitFlag(SizeType index) {
    return static_cast<UCharType>(1 << (index % 8));
  }
};

}  // namespace zarvodic

#endif  // ZARVODIC_BIT_POOL_H
