#ifndef ZARVODIC_DICTIONARY_BUILDER_H
#define ZARVODIC_DICTIONARY_BUILDER_H

#include <cstdint>
#include <vector>

#include "dictionary-slot-flags.h"
#include "dictionary.h"
#include "merging-offsets.h"
#include "xor-permutation.h"
#include "zarvo.h"

namespace zarvodic {

// Packs a finished automaton into a double array. Children are placed
// first-fit over the unfixed slots of the last 16 blocks, in ascending
// slot order; older blocks are frozen and their free slots become fillers.
// Children of a merging state are placed once and shared through their
// offset.
class DictionaryBuilder {
 public:
  enum {
    BLOCK_SIZE = 256,
    NUM_OF_UNFIXED_BLOCKS = 16,
    UNFIXED_SIZE = BLOCK_SIZE * NUM_OF_UNFIXED_BLOCKS
  };
  static constexpr BaseType UPPER_MASK = ~(DictionaryUnit::OFFSET_MAX - 1);
  static constexpr BaseType LOWER_MASK = 0xFF;

  // The slot flags keep a row for each live block, in the same slot order.
  static_assert(static_cast<int>(BLOCK_SIZE) ==
                    DictionarySlotFlags::SLOTS_PER_ROW,
                "a row of slot flags covers one block");
  static_assert(static_cast<int>(NUM_OF_UNFIXED_BLOCKS) ==
                    DictionarySlotFlags::NUM_OF_ROWS,
                "a row of slot flags for each live block");
  // offset ^ label stays in the block of offset, and an extended relative
  // offset, which drops its low 8 bits, moves by whole blocks.
  static_assert(BLOCK_SIZE == 256 && LOWER_MASK == BLOCK_SIZE - 1,
                "a block spans the 256 labels");

  DictionaryBuilder(const DictionaryBuilder &) = delete;
  DictionaryBuilder &operator=(const DictionaryBuilder &) = delete;

  // Replaces *dic with the double array of zarvo. Fails, leaving *dic as it
  // was, when an offset cannot be encoded (arrays near 2^29 units).
  static bool Build(const Zarvo &zarvo, Dictionary *dic,
                    BaseType *num_of_unused_units = nullptr) {
    DictionaryBuilder builder(zarvo, dic);
    if (!builder.BuildDictionary()) {
      return false;
    }
    if (num_of_unused_units != nullptr) {
      *num_of_unused_units = builder.num_of_unused_units_;
    }
    return true;
  }

 private:
  // The next child transition to descend into, and the offset its
  // parent's children were placed around.
  struct Frame {
    BaseType transition;
    BaseType offset;
  };

  const Zarvo &zarvo_;
  Dictionary *dic_;
  std::vector<DictionaryUnit> units_;
  DictionarySlotFlags slots_;
  // The labels of the state being placed; a state has at most 256.
  UCharType labels_[256];
  SizeType num_of_labels_;
  MergingOffsets merging_;
  BaseType num_of_unused_units_;

  DictionaryBuilder(const Zarvo &zarvo, Dictionary *dic)
      : zarvo_(zarvo), dic_(dic), units_(), slots_(), labels_(),
        num_of_labels_(0), merging_(), num_of_unused_units_(0) {}

  DictionaryUnit &units(BaseType index) { return units_[index]; }
  BaseType num_of_units() const {
    return static_cast<BaseType>(units_.size());
  }
  BaseType num_of_blocks() const { return num_of_units() / BLOCK_SIZE; }
  BaseType first_unfixed_block() const {
    return num_of_blocks() > NUM_OF_UNFIXED_BLOCKS
               ? num_of_blocks() - NUM_OF_UNFIXED_BLOCKS
               : 0;
  }

  bool BuildDictionary() {
    merging_.Init(zarvo_);
    // Every transition but the root entry takes a unit, shared states'
    // once; the array ends above that by the slots left free, an eighth
    // and more on long keys of many chains. Room claimed beyond what is
    // used is never written, so it costs address space only, while growing
    // by copies would hold two arrays at once.
    units_.reserve(zarvo_.size() + (zarvo_.size() >> 1) + UNFIXED_SIZE);

    ReserveUnit(0);
    slots_.set_is_used(0);
    units(0).set_offset(1);
    units(0).set_label('\0');

    if (zarvo_.size() > 1 && !BuildFromRoot()) {
      return false;
    }

    FixAllBlocks();
    dic_->SwapUnitsBuf(&units_);
    return true;
  }

  // Depth first over the automaton, children in ascending label order; an
  // explicit stack keeps the native stack flat whatever the key length.
  bool BuildFromRoot() {
    std::vector<Frame> stack;
    Frame frame = {0, 0};
    if (!PlaceChildren(zarvo_.root(), 0, &frame)) {
      return false;
    }
    if (frame.transition != 0) {
      stack.push_back(frame);
    }
    // A frame holds a child still to be placed: a last child's frame goes
    // as it is taken, which keeps long chains of single children off the
    // stack.
    while (!stack.empty()) {
      const Frame top = stack.back();
      const BaseType sibling = zarvo_.sibling(top.transition);
      if (sibling == 0) {
        stack.pop_back();
      } else {
        stack.back().transition = sibling;
        // The sibling's children are looked up once the subtree below top
        // is placed; by then their offset has arrived.
        if (!zarvo_.is_leaf(sibling)) {
          const BaseType grandchild = zarvo_.child(sibling);
          if (merging_.is_merging(grandchild)) {
            merging_.Prefetch(grandchild);
          }
        }
      }

      Frame child = {0, 0};
      if (!PlaceChildren(top.transition,
                         top.offset ^ zarvo_.label(top.transition), &child)) {
        return false;
      }
      if (child.transition != 0) {
        stack.push_back(child);
      }
    }
    return true;
  }

  // Gives node dic_index, which stands for automaton transition
  // zarvo_index, the offset of its children. Sets frame to the children
  // still to be descended into, or leaves it {0, 0} when there are none.
  bool PlaceChildren(BaseType zarvo_index, BaseType dic_index, Frame *frame) {
    if (zarvo_.is_leaf(zarvo_index)) {
      return true;
    }

    BaseType zarvo_child_index = zarvo_.child(zarvo_index);
    if (merging_.is_merging(zarvo_child_index)) {
      BaseType offset = merging_.Find(zarvo_child_index);
      if (offset != 0) {
        offset ^= dic_index;
        // Reuse only a relative offset that encodes exactly; otherwise the
        // children are placed afresh.
        if ((!(offset & UPPER_MASK) || !(offset & LOWER_MASK)) &&
            units(dic_index).set_offset(offset)) {
          if (zarvo_.is_leaf(zarvo_child_index)) {
            units(dic_index).set_has_leaf();
          }
          return true;
        }
      }
    }

    BaseType offset = ArrangeChildNodes(zarvo_index, dic_index);
    if (offset == 0) {
      return false;
    }

    if (merging_.is_merging(zarvo_child_index)) {
      merging_.Insert(zarvo_child_index, offset);
    }

    frame->transition = zarvo_child_index;
    frame->offset = offset;
    return true;
  }

  BaseType ArrangeChildNodes(BaseType zarvo_index, BaseType dic_index) {
    num_of_labels_ = 0;

    BaseType zarvo_child_index = zarvo_.child(zarvo_index);
    while (zarvo_child_index != 0) {
      labels_[num_of_labels_++] = zarvo_.label(zarvo_child_index);
      zarvo_child_index = zarvo_.sibling(zarvo_child_index);
    }

    BaseType offset = FindGoodOffset(dic_index);
    if (!units(dic_index).set_offset(dic_index ^ offset)) {
      return 0;
    }

    zarvo_child_index = zarvo_.child(zarvo_index);
    for (SizeType i = 0; i < num_of_labels_; ++i) {
      BaseType dic_child_index = offset ^ labels_[i];
      ReserveUnit(dic_child_index);

      if (zarvo_.is_leaf(zarvo_child_index)) {
        units(dic_index).set_has_leaf();
        units(dic_child_index).set_value(zarvo_.value(zarvo_child_index));
      } else {
        units(dic_child_index).set_label(labels_[i]);
        // Placing this child's children starts by reading whether they
        // merge, which is often far from the transitions read here.
        merging_.PrefetchFlag(zarvo_.child(zarvo_child_index));
      }

      zarvo_child_index = zarvo_.sibling(zarvo_child_index);
    }
    slots_.set_is_used(offset);

    return offset;
  }

  // First fit: the lowest unfixed slot of the live blocks that can take
  // labels_[0], that is, whose offset is not taken yet, encodes relative
  // to index, and leaves the slots of the other labels unfixed. The image
  // depends on this order. Blocks where labels_[0] is dead hold no such
  // slot and are skipped whole.
  //
  // A word of slots is tried at once: the offsets s ^ head of its slots s
  // lie in one word of the same block, the word's bits permuted by
  // XOR with the low 6 bits of head, and so do the slots s ^ head ^ label
  // of another label.
  BaseType FindGoodOffset(BaseType index) {
    const UCharType head = labels_[0];
    const BaseType head_words = head / DictionarySlotFlags::SLOTS_PER_WORD;
    const XorPermutation to_slots(head % DictionarySlotFlags::SLOTS_PER_WORD);
    const BaseType first_block = first_unfixed_block();
    unsigned blocks = slots_.candidate_blocks(first_block, head);
    while (blocks != 0) {
      const BaseType block =
          first_block + DictionarySlotFlags::LowestBit(blocks);
      blocks &= blocks - 1;

      const BaseType begin = block * BLOCK_SIZE;
      // Away from index only a relative offset whose low 8 bits are 0
      // encodes, which leaves one candidate in the block.
      if (((index ^ begin) & UPPER_MASK) != 0) {
        const BaseType offset = begin | (index & LOWER_MASK);
        const BaseType slot = offset ^ head;
        const std::uint64_t candidate =
            static_cast<std::uint64_t>(1)
            << (slot % DictionarySlotFlags::SLOTS_PER_WORD);
        if (!slots_.is_fixed(slot) && !slots_.is_used(offset) &&
            WithRoomForOtherLabels(
                begin, (slot - begin) / DictionarySlotFlags::SLOTS_PER_WORD,
                candidate) != 0) {
          return offset;
        }
        continue;
      }
      unsigned words = slots_.open_words_of(block);
      bool alive = false;
      while (words != 0) {
        const BaseType word = DictionarySlotFlags::LowestBit(words);
        words &= words - 1;
        const BaseType word_begin =
            begin + DictionarySlotFlags::SLOTS_PER_WORD * word;
        const BaseType offset_begin =
            begin + DictionarySlotFlags::SLOTS_PER_WORD * (word ^ head_words);
        // The unfixed slots whose offset is free.
        std::uint64_t candidates =
            ~slots_.fixed_word(word_begin) &
            ~to_slots.Apply(slots_.used_word(offset_begin));
        if (candidates == 0) {
          continue;
        }
        alive = true;
        if (num_of_labels_ == 1) {
          return (word_begin + DictionarySlotFlags::LowestBit(candidates)) ^
                 head;
        }
        candidates = WithRoomForOtherLabels(begin, word, candidates);
        if (candidates != 0) {
          return (word_begin + DictionarySlotFlags::LowestBit(candidates)) ^
                 head;
        }
      }
      if (!alive) {
        slots_.set_dead_head(block, head);
      }
    }

    // A slot of the block the next expansion makes, chosen so that the
    // relative offset is a multiple of 256.
    return num_of_units() | (index & LOWER_MASK);
  }

  // The candidate slots s of word word of the block from begin whose
  // slots s ^ labels_[0] ^ labels_[i] of the other labels are unfixed.
  // Out of line: most states have one label, and the search stays lean
  // for them.
#if defined(__GNUC__) || defined(__clang__)
  __attribute__((noinline))
#endif
  std::uint64_t
  WithRoomForOtherLabels(BaseType begin, BaseType word,
                         std::uint64_t candidates) const {
    for (SizeType i = 1; i < num_of_labels_ && candidates != 0; ++i) {
      const BaseType step = labels_[0] ^ labels_[i];
      const BaseType step_begin =
          begin + DictionarySlotFlags::SLOTS_PER_WORD *
                      (word ^ (step / DictionarySlotFlags::SLOTS_PER_WORD));
      candidates &= ~XorPermutation(step % DictionarySlotFlags::SLOTS_PER_WORD)
                         .Apply(slots_.fixed_word(step_begin));
    }
    return candidates;
  }

  void ReserveUnit(BaseType index) {
    if (index >= num_of_units()) {
      ExpandDictionary();
    }
    slots_.set_is_fixed(index);
  }

  // Adds a block of unfixed slots, freezing the oldest live block when
  // there are already NUM_OF_UNFIXED_BLOCKS of them.
  void ExpandDictionary() {
    const BaseType src_num_of_units = num_of_units();
    if (num_of_blocks() >= NUM_OF_UNFIXED_BLOCKS) {
      FixBlock(num_of_blocks() - NUM_OF_UNFIXED_BLOCKS);
    }
    // Past the reserve, grow by a quarter rather than double: the copy
    // holds both arrays, and the reserve was near the size already.
    if (units_.size() + BLOCK_SIZE > units_.capacity()) {
      units_.reserve(units_.capacity() + (units_.capacity() >> 2) +
                     BLOCK_SIZE);
    }
    units_.resize(src_num_of_units + BLOCK_SIZE);
    slots_.ClearBlock(src_num_of_units / BLOCK_SIZE);
  }

  void FixAllBlocks() {
    BaseType begin = 0;
    if (num_of_blocks() > NUM_OF_UNFIXED_BLOCKS) {
      begin = num_of_blocks() - NUM_OF_UNFIXED_BLOCKS;
    }
    BaseType end = num_of_blocks();

    for (BaseType block_id = begin; block_id != end; ++block_id) {
      FixBlock(block_id);
    }
  }

  // Turns every unfixed slot of the block into a filler labelled against an
  // index of the block that no node uses as its offset, so that no node's
  // transition can land on it.
  void FixBlock(BaseType block_id) {
    const BaseType begin = block_id * BLOCK_SIZE;
    const BaseType end = begin + BLOCK_SIZE;

    BaseType unused_offset_for_label = 0;
    for (BaseType offset = begin; offset != end; ++offset) {
      if (!slots_.is_used(offset)) {
        unused_offset_for_label = offset;
        break;
      }
    }

    for (BaseType index = begin; index != end; ++index) {
      if (!slots_.is_fixed(index)) {
        slots_.set_is_fixed(index);
        units(index).set_label(
            static_cast<UCharType>(index ^ unused_offset_for_label));
        ++num_of_unused_units_;
      }
    }
  }
};

}  // namespace zarvodic

#endif  // ZARVODIC_DICTIONARY_BUILDER_H
