#ifndef ZARVODIC_END_NODE_WALKER_H
#define ZARVODIC_END_NODE_WALKER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "dictionary.h"
#include "vector-rounds.h"

namespace zarvodic {

// Follows many keys to their last node, for queries that need nothing on
// the way (membership, values). Like BatchWalker it keeps LANES walks in
// flight and prefetches each lane's next unit, but it has no per-lane
// branch: the keys of a block are sorted by length, each group of LANES
// neighbours walks for as many rounds as its longest key, and a lane that
// fails a transition stays dead through masks, reading the root in the
// rounds left. Where BatchWalker mispredicts at the end of almost every
// key and at every mismatch of an absent one, a group here mispredicts
// about once.
//
// Every transition is the one Dictionary::Follow makes, checked against
// size() the same way (an index out of range fails where it is computed
// and is never read), so the answers are those of the single lookups.
//
// Keys is a callable bool(std::size_t i, const CharType **data,
// SizeType *length), as for BatchWalker: false for a key not walked.
// Visitor has
//   void OnEnd(std::size_t i, bool followed, BaseType index)
//     once for each walked key, in no particular order: whether all its
//     bytes were followed, and then the node they lead to (root()
//     otherwise).
template <std::size_t LANES = 16>
class EndNodeWalker {
 public:
  static_assert(LANES > 0, "a batch has a lane at least");

  // Keys sorted at once; bounds the stack the walk takes.
  static constexpr std::size_t kBlock = 512;
  // Keys longer than this are followed one by one: they are rare, and
  // a group's rounds are then bounded whatever the lengths it holds.
  static constexpr SizeType kMaxLength = 64;

  template <typename Keys, typename Visitor>
  static void Run(const Dictionary &dct, std::size_t begin, std::size_t end,
                  Keys &&keys, Visitor &&visitor) {
    Block block;
    // Transposed beyond the bytes copied in; initialized all the same.
    std::memset(block.group.rows, 0, sizeof block.group.rows);
    for (std::size_t b = begin; b < end; b += kBlock) {
      const std::size_t e = end - b > kBlock ? b + kBlock : end;
      RunBlock(dct, b, e, keys, visitor, &block);
    }
  }

 private:
  static_assert(kBlock <= 65536, "key numbers within a block fit 16 bits");

  // The lanes of a group.
  struct Group {
    // The bytes every lane holds, transposed for VectorRounds: byte r of
    // lane l at bytes[r][l].
    UCharType bytes[kMaxLength][LANES];
    // Up to 16 bytes of each lane, copied on the way to bytes.
    UCharType rows[LANES][16];
    const UCharType *key[LANES];
    SizeType length[LANES];
    // The unit the next transition reads (the root once a lane failed),
    // and a word that stays 0 while every transition is followed.
    BaseType next[LANES];
    BaseType failed[LANES];
  };

  struct Block {
    const UCharType *data[kBlock];
    std::uint8_t length[kBlock];
    // The walked keys of the block by length, shortest first.
    std::uint16_t order[kBlock];
    Group group;
  };

  template <typename Keys, typename Visitor>
  static void RunBlock(const Dictionary &dct, std::size_t begin,
                       std::size_t end, Keys &keys, Visitor &visitor,
                       Block *block) {
    const SizeType size = dct.size();
    SizeType count[kMaxLength + 1] = {};
    std::size_t walked = 0;
    const CharType *last_end = nullptr;
    for (std::size_t i = begin; i < end; ++i) {
      const std::size_t k = i - begin;
      const CharType *data = nullptr;
      SizeType length = 0;
      block->length[k] = 0;
      if (!keys(i, &data, &length)) {
        continue;
      }
      if (length == 0 || size == 0) {
        visitor.OnEnd(i, length == 0, dct.root());
        continue;
      }
      if (length > kMaxLength) {
        BaseType index = dct.root();
        const bool followed = dct.Follow(data, length, &index);
        visitor.OnEnd(i, followed, followed ? index : dct.root());
        continue;
      }
      // The groups read the keys out of order, where nothing else would
      // fetch them ahead; keys laid end to end, as in a column, are
      // fetched by the processor and only fill its queue of misses.
      if (data != last_end) {
        __builtin_prefetch(data);
      }
      last_end = data + length;
      block->data[k] = reinterpret_cast<const UCharType *>(data);
      block->length[k] = static_cast<std::uint8_t>(length);
      ++count[length];
      ++walked;
    }
    const bool vector = VectorRounds<LANES>::Available(size);
    // A counting sort of the walked keys by length.
    SizeType start = 0;
    for (SizeType length = 1; length <= kMaxLength; ++length) {
      const SizeType n = count[length];
      count[length] = start;
      start += n;
    }
    for (std::size_t k = 0; k < end - begin; ++k) {
      if (block->length[k] != 0) {
        block->order[count[block->length[k]]++] =
            static_cast<std::uint16_t>(k);
      }
    }
    for (std::size_t g = 0; g < walked; g += LANES) {
      const std::size_t lanes = walked - g < LANES ? walked - g : LANES;
      WalkGroup(dct, begin, *block, block->order + g, lanes, vector,
                &block->group, visitor);
    }
  }

  // Lane l follows byte r and aims at byte r + 1, which its key holds.
  // An index out of range fails where it is computed, as in
  // Dictionary::Follow, and a failed lane reads the root from then on.
  static void Step(const DictionaryUnit *units, SizeType size, Group *group,
                   std::size_t l, SizeType r) {
    const BaseType n = group->next[l];
    const DictionaryUnit unit = units[n];
    const UCharType *key = group->key[l];
    const BaseType next = n ^ unit.offset() ^ key[r + 1];
    const BaseType failed = group->failed[l] | (unit.label() ^ key[r]) |
                            static_cast<BaseType>(next >= size);
    group->failed[l] = failed;
    // Masks rather than a branch: which lanes fail is not predictable.
    group->next[l] = next & (static_cast<BaseType>(failed != 0) - 1);
    __builtin_prefetch(units + group->next[l]);
  }

  // Step for every lane, unrolled so that the lanes' slots are fixed.
  template <std::size_t... L>
  static void StepAll(const DictionaryUnit *units, SizeType size, Group *group,
                      SizeType r, std::index_sequence<L...>) {
    (Step(units, size, group, L, r), ...);
  }

  template <std::size_t... L>
  static void Transpose(Group *group, SizeType b, std::index_sequence<L...>) {
    ((group->bytes[b][L] = group->key[L][b]), ...);
  }

  // Bytes [c, c + n) of every lane into its row, 1 <= n <= 16, with two
  // copies that overlap rather than a loop; nothing past c + n is read.
  static void CopyToRows(Group *group, SizeType c, SizeType n) {
    SizeType width = 1;
    for (SizeType w : {SizeType{8}, SizeType{4}, SizeType{2}}) {
      if (n >= w) {
        width = w;
        break;
      }
    }
    for (std::size_t l = 0; l < LANES; ++l) {
      const UCharType *from = group->key[l] + c;
      UCharType *to = group->rows[l];
      switch (width) {
        case 8:
          std::memcpy(to, from, 8);
          std::memcpy(to + n - 8, from + n - 8, 8);
          break;
        case 4:
          std::memcpy(to, from, 4);
          std::memcpy(to + n - 4, from + n - 4, 4);
          break;
        case 2:
          std::memcpy(to, from, 2);
          std::memcpy(to + n - 2, from + n - 2, 2);
          break;
        default:
          to[0] = from[0];
          break;
      }
    }
  }

  // bytes[b][l] for every lane and b < shortest, which every lane holds.
  static void TransposePrefixes(Group *group, SizeType shortest) {
    if constexpr (LANES % 16 == 0) {
      for (SizeType c = 0; c < shortest; c += 16) {
        CopyToRows(group, c, shortest - c < 16 ? shortest - c : 16);
        VectorRounds<LANES>::Transpose(group->rows, group->bytes + c);
      }
    } else {
      for (SizeType b = 0; b < shortest; ++b) {
        Transpose(group, b, std::make_index_sequence<LANES>());
      }
    }
  }

  // Walks keys order[0, lanes) of a block, sorted by length, as one
  // group; lanes past them walk a key of zero bytes nobody reads. vector
  // tells that VectorRounds is available.
  template <typename Visitor>
  static void WalkGroup(const Dictionary &dct, std::size_t begin,
                        const Block &block, const std::uint16_t *order,
                        std::size_t lanes, bool vector, Group *group,
                        Visitor &visitor) {
    static constexpr UCharType kPad[kMaxLength] = {};
    const DictionaryUnit *units = dct.units();
    const SizeType size = dct.size();
    const SizeType shortest = block.length[order[0]];
    const SizeType longest = block.length[order[lanes - 1]];
    const BaseType root = dct.root();
    const DictionaryUnit root_unit = units[root];
    for (std::size_t l = 0; l < LANES; ++l) {
      // Lanes past the keys take the longest length, keeping the lengths
      // in order.
      group->key[l] = l < lanes ? block.data[order[l]] : kPad;
      group->length[l] = l < lanes ? block.length[order[l]] : longest;
      const BaseType next = root ^ root_unit.offset() ^ group->key[l][0];
      group->failed[l] = static_cast<BaseType>(next >= size);
      group->next[l] = next & (static_cast<BaseType>(next >= size) - 1);
      __builtin_prefetch(units + group->next[l]);
    }
    SizeType r = 0;
    if (shortest > 1 && vector) {
      TransposePrefixes(group, shortest);
      VectorRounds<LANES>::Run(units, size, group->bytes, 0, shortest - 1,
                               group->next, group->failed);
      r = shortest - 1;
    }
    for (; r + 1 < shortest; ++r) {
      StepAll(units, size, group, r, std::make_index_sequence<LANES>());
    }
    // From here on keys end: lanes [ending, going) at byte r, the lanes
    // from going on later.
    std::size_t ending = 0;
    for (; r < longest; ++r) {
      std::size_t going = ending;
      while (going < LANES && group->length[going] == r + 1) {
        ++going;
      }
      for (std::size_t l = ending; l < going && l < lanes; ++l) {
        const BaseType n = group->next[l];
        const bool followed =
            (group->failed[l] | (units[n].label() ^ group->key[l][r])) == 0;
        visitor.OnEnd(begin + order[l], followed, followed ? n : root);
      }
      for (std::size_t l = going; l < LANES; ++l) {
        Step(units, size, group, l, r);
      }
      ending = going;
    }
  }
};

}  // namespace zarvodic

#endif  // ZARVODIC_END_NODE_WALKER_H
