#ifndef ZARVODIC_DICTIONARY_SLOT_FLAGS_H
#define ZARVODIC_DICTIONARY_SLOT_FLAGS_H

#include <cstdint>

#include "base-types.h"

namespace zarvodic {

// Builder-side bookkeeping of the slots of the 16 live blocks of 256
// slots, one bit per slot: whether the slot is fixed (holds a unit) and
// whether it is taken as an offset. Block b lives in row b % 16, which it
// takes over from the block frozen before it; slot i is bit i % 64 of
// word (i / 64) % 64, word w of row r being word 4 * r + w.
class DictionarySlotFlags {
 public:
  enum {
    NUM_OF_ROWS = 16,
    WORDS_PER_ROW = 4,
    NUM_OF_WORDS = 64,
    SLOTS_PER_WORD = 64,
    SLOTS_PER_ROW = WORDS_PER_ROW * SLOTS_PER_WORD
  };

  DictionarySlotFlags()
      : fixed_(), used_(), open_words_(0), open_rows_(0), live_rows_() {}

  // Makes every slot of the block unfixed and unused.
  void ClearBlock(BaseType block) {
    const BaseType row = block % NUM_OF_ROWS;
    for (BaseType w = row * WORDS_PER_ROW; w < (row + 1) * WORDS_PER_ROW;
         ++w) {
      fixed_[w] = 0;
      used_[w] = 0;
    }
    open_words_ |= static_cast<std::uint64_t>(0xF) << (row * WORDS_PER_ROW);
    open_rows_ |= RowBit(row);
    for (int head = 0; head < 256; ++head) {
      live_rows_[head] |= RowBit(row);
    }
  }

  void set_is_fixed(BaseType index) {
    const BaseType w = WordOf(index);
    fixed_[w] |= SlotBit(index);
    if (fixed_[w] == ~static_cast<std::uint64_t>(0)) {
      open_words_ &= ~(static_cast<std::uint64_t>(1) << w);
      const BaseType row = w / WORDS_PER_ROW;
      if (open_words_in_row(row) == 0) {
        open_rows_ &= ~RowBit(row);
      }
    }
  }
  void set_is_used(BaseType index) { used_[WordOf(index)] |= SlotBit(index); }
  bool is_fixed(BaseType index) const {
    return (fixed_[WordOf(index)] & SlotBit(index)) != 0;
  }
  bool is_used(BaseType index) const {
    return (used_[WordOf(index)] & SlotBit(index)) != 0;
  }

  // A head label is dead in a block once no unfixed slot u of the block
  // has offset u ^ head free. Slots and offsets are only ever taken, so a
  // dead head stays dead until the block is cleared.
  void set_dead_head(BaseType block, UCharType head) {
    live_rows_[head] &= ~RowBit(block % NUM_OF_ROWS);
  }

  // The blocks with an unfixed slot where head is not dead, as bits: bit
  // k stands for block first_block + k, so ascending bits visit the live
  // blocks oldest first.
  unsigned candidate_blocks(BaseType first_block, UCharType head) const {
    const unsigned rows = open_rows_ & live_rows_[head];
    const unsigned shift = first_block % NUM_OF_ROWS;
    return ((rows >> shift) | (rows << (NUM_OF_ROWS - shift))) & 0xFFFF;
  }

  // Bit w tells whether word w of the block holds an unfixed slot.
  unsigned open_words_of(BaseType block) const {
    return open_words_in_row(block % NUM_OF_ROWS);
  }
  // The fixed flags of the 64 slots from word_begin, a multiple of 64.
  std::uint64_t fixed_word(BaseType word_begin) const {
    return fixed_[WordOf(word_begin)];
  }
  // The used flags of the 64 offsets from word_begin, a multiple of 64.
  std::uint64_t used_word(BaseType word_begin) const {
    return used_[WordOf(word_begin)];
  }

  // The index of the lowest set bit of x, which is not 0.
  static BaseType LowestBit(std::uint64_t x) {
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<BaseType>(__builtin_ctzll(x));
#else
    BaseType index = 0;
    while ((x & 1) == 0) {
      x >>= 1;
      ++index;
    }
    return index;
#endif
  }

 private:
  std::uint64_t fixed_[NUM_OF_WORDS];
  std::uint64_t used_[NUM_OF_WORDS];
  std::uint64_t open_words_;
  unsigned open_rows_;
  std::uint16_t live_rows_[256];

  static BaseType WordOf(BaseType index) {
    return (index / SLOTS_PER_WORD) % NUM_OF_WORDS;
  }
  static std::uint64_t SlotBit(BaseType index) {
    return static_cast<std::uint64_t>(1) << (index % SLOTS_PER_WORD);
  }
  static unsigned RowBit(BaseType row) { return 1U << row; }

  unsigned open_words_in_row(BaseType row) const {
    return static_cast<unsigned>(open_words_ >> (row * WORDS_PER_ROW)) & 0xF;
  }
};

// The masks above are cut for this geometry: a row is a bit of the 16-bit
// masks (live_rows_, candidate_blocks), its words a nibble of open_words_,
// a word's slots the bits of a uint64_t.
static_assert(DictionarySlotFlags::NUM_OF_ROWS == 16 &&
                  DictionarySlotFlags::WORDS_PER_ROW == 4 &&
                  DictionarySlotFlags::SLOTS_PER_WORD == 64,
              "rows, words and slots as the masks assume");
static_assert(DictionarySlotFlags::NUM_OF_WORDS ==
                  DictionarySlotFlags::NUM_OF_ROWS *
                      DictionarySlotFlags::WORDS_PER_ROW,
              "open_words_ has one bit for each word of each row");
static_assert(DictionarySlotFlags::SLOTS_PER_ROW == 256,
              "a row holds a block of 256 slots, which u ^ head stays in");

}  // namespace zarvodic

#endif  // ZARVODIC_DICTIONARY_SLOT_FLAGS_H
