#ifndef ZARVODIC_XOR_PERMUTATION_H
#define ZARVODIC_XOR_PERMUTATION_H

#include <cstdint>

namespace zarvodic {

// For each k from 0 to 63, the low groups of the pairs that each of the
// five delta swaps of XorPermutation exchanges.
struct XorPermutationMasks {
  std::uint64_t of[64][5];
  constexpr XorPermutationMasks() : of() {
    constexpr std::uint64_t low_groups[5] = {
        0x5555555555555555ULL, 0x3333333333333333ULL, 0x0F0F0F0F0F0F0F0FULL,
        0x00FF00FF00FF00FFULL, 0x0000FFFF0000FFFFULL};
    for (unsigned k = 0; k < 64; ++k) {
      for (unsigned j = 0; j < 5; ++j) {
        of[k][j] = ((k >> j) & 1) ? low_groups[j] : 0;
      }
    }
  }
};

// The permutation of the 64 bits of a word that takes bit i to bit i ^ k,
// for a k from 0 to 63: Apply(x) has bit i equal to bit i ^ k of x. It is
// the product of the swaps of neighbouring groups of 2^j bits for the set
// bits j of k, each a delta swap under a mask looked up for k (no group
// for a clear bit), so applying it takes no branch; the 32-bit swap is a
// rotation.
class XorPermutation {
 public:
  explicit XorPermutation(unsigned k)
      : masks_(kMasks.of[k & 63]), rotation_(k & 32) {}

  std::uint64_t Apply(std::uint64_t x) const {
    x = Swap(x, 1, masks_[0]);
    x = Swap(x, 2, masks_[1]);
    x = Swap(x, 4, masks_[2]);
    x = Swap(x, 8, masks_[3]);
    x = Swap(x, 16, masks_[4]);
    return (x << rotation_) | (x >> ((64 - rotation_) & 63));
  }

 private:
  static constexpr XorPermutationMasks kMasks{};

  const std::uint64_t *masks_;
  unsigned rotation_;

  static std::uint64_t Swap(std::uint64_t x, unsigned shift,
                            std::uint64_t mask) {
    const std::uint64_t delta = ((x >> shift) ^ x) & mask;
    return x ^ delta ^ (delta << shift);
  }
};

}  // namespace zarvodic

#endif  // ZARVODIC_XOR_PERMUTATION_H
