#ifndef ZARVODIC_BATCH_WALKER_H
#define ZARVODIC_BATCH_WALKER_H

#include <cstddef>

#include "dictionary.h"
#include "end-node-walker.h"

namespace zarvodic {

// Follows many keys through a dictionary at once. A single walk is a chain
// of dependent loads, one unit a byte, each likely a cache miss on a large
// array; here LANES walks are in flight, and every round moves each lane
// one transition and prefetches the unit its next transition reads, so
// the misses of different keys overlap instead of following one another.
// Every transition is the one Dictionary::Follow makes, checked against
// size() the same way, so the answers are those of the single lookups.
//
// Keys is a callable bool(std::size_t i, const CharType **data,
// SizeType *length): the bytes of key i, or false for a key that is not
// walked (a null one). Visitor has
//   bool OnNode(std::size_t i, SizeType length, BaseType index)
//     after each transition: the first length bytes of key i lead to
//     index (inside the array); false ends that key's walk early;
//   void OnEnd(std::size_t i, bool followed, BaseType index)
//     once for each walked key: whether all its bytes were followed (or
//     OnNode stopped the walk), and the last node reached.
template <std::size_t LANES = 16>
class BatchWalker {
 public:
  static_assert(LANES > 0, "a batch has a lane at least");

  template <typename Keys, typename Visitor>
  static void Run(const Dictionary &dct, std::size_t begin, std::size_t end,
                  Keys &&keys, Visitor &&visitor) {
    const DictionaryUnit *units = dct.units();
    const SizeType size = dct.size();
    // The lanes as parallel arrays, which the compiler keeps closer than
    // an array of structs; a lane whose key ended takes the next key at
    // once, and a lane left without one has a null cursor.
    const UCharType *cursor[LANES];
    const UCharType *start[LANES];
    const UCharType *stop[LANES];
    // The node reached last, and the unit the next transition reads.
    BaseType index[LANES];
    BaseType next[LANES];
    std::size_t key[LANES];
    std::size_t next_key = begin;
    std::size_t busy = 0;
    // Gives lane l the next key to walk; false when none is left. Keys
    // that end at once (empty, or an empty array) end here.
    auto fill = [&](std::size_t l) {
      while (next_key < end) {
        const std::size_t i = next_key++;
        const CharType *data = nullptr;
        SizeType length = 0;
        if (!keys(i, &data, &length)) {
          continue;
        }
        if (length == 0 || size == 0) {
          visitor.OnEnd(i, length == 0, dct.root());
          continue;
        }
        key[l] = i;
        start[l] = reinterpret_cast<const UCharType *>(data);
        cursor[l] = start[l];
        stop[l] = start[l] + length;
        index[l] = dct.root();
        next[l] = Aim(units, index[l], *cursor[l], size);
        return true;
      }
      cursor[l] = nullptr;
      return false;
    };
    for (std::size_t l = 0; l < LANES; ++l) {
      busy += fill(l) ? 1 : 0;
    }
    while (busy > 0) {
      for (std::size_t l = 0; l < LANES; ++l) {
        if (cursor[l] == nullptr) {
          continue;
        }
        const BaseType n = next[l];
        bool followed = false;
        if (__builtin_expect(n < size && units[n].label() == *cursor[l], 1)) {
          index[l] = n;
          ++cursor[l];
          if (__builtin_expect(
                  visitor.OnNode(key[l],
                                 static_cast<SizeType>(cursor[l] - start[l]),
                                 n) &&
                      cursor[l] != stop[l],
                  1)) {
            next[l] = Aim(units, n, *cursor[l], size);
            continue;
          }
          followed = true;
        }
        visitor.OnEnd(key[l], followed, index[l]);
        if (!fill(l)) {
          --busy;
        }
      }
    }
  }

 private:
  // The unit of the transition with label from node index, prefetched
  // for the next round.
  static BaseType Aim(const DictionaryUnit *units, BaseType index,
                      UCharType label, SizeType size) {
    const BaseType next = index ^ units[index].offset() ^ label;
    __builtin_prefetch(units + (next < size ? next : 0));
    return next;
  }
};

// Membership of every key, as Dictionary::Contains: out[i] is 1 or 0;
// a key that Keys skips is left as it was. Only the end of each walk
// counts, so the walk is EndNodeWalker's.
template <std::size_t LANES = 16, typename Keys>
void ContainsMany(const Dictionary &dct, std::size_t count, Keys &&keys,
                  unsigned char *out) {
  struct Visitor {
    const Dictionary &dct;
    unsigned char *out;
    void OnEnd(std::size_t i, bool followed, BaseType index) {
      out[i] = followed && dct.has_value(index) ? 1 : 0;
    }
  } visitor{dct, out};
  EndNodeWalker<LANES>::Run(dct, 0, count, keys, visitor);
}

// The value of every key, as Dictionary::Find on the key's bytes (-1 for
// a key not stored); a key that Keys skips is left as it was. The leaves
// are read once a block of walks is over, each prefetched when its walk
// ended.
template <std::size_t LANES = 16, typename Keys>
void FindMany(const Dictionary &dct, std::size_t count, Keys &&keys,
              ValueType *out) {
  constexpr std::size_t kBlock = EndNodeWalker<LANES>::kBlock;
  enum : unsigned char { SKIPPED, ABSENT, FOUND };
  unsigned char state[kBlock];
  BaseType nodes[kBlock];
  struct Visitor {
    const Dictionary &dct;
    std::size_t begin;
    unsigned char *state;
    BaseType *nodes;
    void OnEnd(std::size_t i, bool followed, BaseType index) {
      if (!followed || !dct.has_value(index)) {
        state[i - begin] = ABSENT;
        return;
      }
      const BaseType leaf = index ^ dct.units()[index].offset();
      if (leaf < dct.size()) {
        __builtin_prefetch(dct.units() + leaf);
      }
      state[i - begin] = FOUND;
      nodes[i - begin] = index;
    }
  };
  for (std::size_t begin = 0; begin < count; begin += kBlock) {
    const std::size_t end = begin + kBlock < count ? begin + kBlock : count;
    for (std::size_t i = begin; i < end; ++i) {
      state[i - begin] = SKIPPED;
    }
    Visitor visitor{dct, begin, state, nodes};
    EndNodeWalker<LANES>::Run(dct, begin, end, keys, visitor);
    for (std::size_t i = begin; i < end; ++i) {
      if (state[i - begin] == ABSENT) {
        out[i] = -1;
      } else if (state[i - begin] == FOUND) {
        out[i] = dct.value(nodes[i - begin]);
      }
    }
  }
}

}  // namespace zarvodic

#endif  // ZARVODIC_BATCH_WALKER_H
