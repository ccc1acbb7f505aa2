#ifndef ZARVODIC_XOR_PERMUTATION_H
#define ZARVODIC_XOR_PERMUTATION_H

#include <cstdint>

namespace zarvodic {

// The permutation of the 64 bits of a word that takes bit i to bit i ^ k,
// for a k from 0 to 63: Apply(x) has bit i equal to bit i ^ k of x. It is
// the product of the swaps of neighbouring groups of 2^j bits for the set
// bits j of k, each a delta swap under a mask chosen once, so applying it
// takes no branch; the 32-bit swap is a rotation.
class XorPermutation {
 public:
  explicit XorPermutation(unsigned k)
      : rotation_(k & 32), masks_{GroupMask(k, 0, 0x5555555555555555ULL),
                                  GroupMask(k, 1, 0x3333333333333333ULL),
                                  GroupMask(k, 2, 0x0F0F0F0F0F0F0F0FULL),
                                  GroupMask(k, 3, 0x00FF00FF00FF00FFULL),
                                  GroupMask(k, 4, 0x0000FFFF0000FFFFULL)} {}

  std::uint64_t Apply(std::uint64_t x) const {
    x = Swap(x, 1, masks_[0]);
    x = Swap(x, 2, masks_[1]);
    x = Swap(x, 4, masks_[2]);
    x = Swap(x, 8, masks_[3]);
    x = Swap(x, 16, masks_[4]);
    return (x << rotation_) | (x >> ((64 - rotation_) & 63));
  }

 private:
  unsigned rotation_;
  std::uint64_t masks_[5];

  // The low groups of the pairs to swap at stage j, or none when bit j of
  // k is clear.
  static constexpr std::uint64_t GroupMask(unsigned k, unsigned j,
                                           std::uint64_t low_groups) {
    return low_groups & (0 - static_cast<std::uint64_t>((k >> j) & 1));
  }
  static std::uint64_t Swap(std::uint64_t x, unsigned shift,
                            std::uint64_t mask) {
    const std::uint64_t delta = ((x >> shift) ^ x) & mask;
    return x ^ delta ^ (delta << shift);
  }
};

}  // namespace zarvodic

#endif  // ZARVODIC_XOR_PERMUTATION_H
