#ifndef ZARVODIC_MERGING_OFFSETS_H
#define ZARVODIC_MERGING_OFFSETS_H

#include <cstdint>
#include <vector>

#include "base-types.h"
#include "zarvo.h"

namespace zarvodic {

// The merging flags of an automaton's transitions in one flat array, and
// the offset the children of each merging state were placed around, 0
// until they are. A merging state's offset is found by its rank among the
// merging transitions: counts kept beside every four words of flags plus
// the bits below it in its word. That takes 4 bytes for each merging state
// and 1.25 bits for each transition, and the flag and the counts of a
// state are read in one cache line or two.
class MergingOffsets {
 public:
  enum { WORDS_PER_GROUP = 4, BITS_PER_WORD = 64 };

  MergingOffsets() : groups_(), offsets_() {}

  MergingOffsets(const MergingOffsets &) = delete;
  MergingOffsets &operator=(const MergingOffsets &) = delete;

  void Init(const Zarvo &zarvo) {
    const SizeType num_of_words =
        (zarvo.size() + BITS_PER_WORD - 1) / BITS_PER_WORD;
    std::vector<Group>((num_of_words + WORDS_PER_GROUP - 1) / WORDS_PER_GROUP)
        .swap(groups_);
    BaseType rank = 0;
    for (SizeType w = 0; w < num_of_words; ++w) {
      Group &group = groups_[w / WORDS_PER_GROUP];
      if (w % WORDS_PER_GROUP == 0) {
        group.rank = rank;
      }
      group.below[w % WORDS_PER_GROUP] =
          static_cast<std::uint8_t>(rank - group.rank);
      const std::uint64_t bits = zarvo.merging_word(w);
      group.words[w % WORDS_PER_GROUP] = bits;
      rank += PopCount(bits);
    }
    std::vector<BaseType>(rank, 0).swap(offsets_);
  }

  bool is_merging(BaseType index) const {
    return (word_of(index) >> (index % BITS_PER_WORD)) & 1;
  }

  // The offset of merging state key, 0 while it has none.
  BaseType Find(BaseType key) const { return offsets_[Rank(key)]; }
  void Insert(BaseType key, BaseType offset) { offsets_[Rank(key)] = offset; }

  // Starts loading the flag of index, for an is_merging soon.
  void PrefetchFlag(BaseType index) const {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(&groups_[index / (WORDS_PER_GROUP * BITS_PER_WORD)]);
#else
    (void)index;
#endif
  }

  // Starts loading the offset of merging state key, for a Find or Insert
  // soon.
  void Prefetch(BaseType key) const {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(&offsets_[Rank(key)]);
#else
    (void)key;
#endif
  }

 private:
  struct Group {
    std::uint64_t words[WORDS_PER_GROUP];
    // Merging transitions before the group, and before each word from the
    // start of the group (at most 192).
    BaseType rank;
    std::uint8_t below[WORDS_PER_GROUP];
  };

  std::vector<Group> groups_;
  std::vector<BaseType> offsets_;

  std::uint64_t word_of(BaseType index) const {
    return groups_[index / (WORDS_PER_GROUP * BITS_PER_WORD)]
        .words[(index / BITS_PER_WORD) % WORDS_PER_GROUP];
  }

  // Merging transitions below index.
  BaseType Rank(BaseType index) const {
    const Group &group = groups_[index / (WORDS_PER_GROUP * BITS_PER_WORD)];
    const BaseType word = (index / BITS_PER_WORD) % WORDS_PER_GROUP;
    const std::uint64_t below =
        (static_cast<std::uint64_t>(1) << (index % BITS_PER_WORD)) - 1;
    return group.rank + group.below[word] +
           PopCount(group.words[word] & below);
  }

  static BaseType PopCount(std::uint64_t bits) {
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<BaseType>(__builtin_popcountll(bits));
#else
    BaseType count = 0;
    for (; bits != 0; bits &= bits - 1) {
      ++count;
    }
    return count;
#endif
  }
};

}  // namespace zarvodic

#endif  // ZARVODIC_MERGING_OFFSETS_H
