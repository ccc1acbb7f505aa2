#ifndef ZARVODIC_DICTIONARY_BUILDER_H
#define ZARVODIC_DICTIONARY_BUILDER_H

#include <memory>
#include <utility>
#include <vector>

#include "dictionary-extra-unit.h"
#include "dictionary.h"
#include "link-table.h"
#include "zarvo.h"

namespace zarvodic {

// Packs a finished automaton into a double array. Children are placed
// first-fit over the unfixed slots of the last 16 blocks; older blocks are
// frozen and their free slots become fillers. Children of a merging state
// are placed once and shared through the link table.
class DictionaryBuilder {
 public:
  enum {
    BLOCK_SIZE = 256,
    NUM_OF_UNFIXED_BLOCKS = 16,
    UNFIXED_SIZE = BLOCK_SIZE * NUM_OF_UNFIXED_BLOCKS
  };
  static constexpr BaseType UPPER_MASK = ~(DictionaryUnit::OFFSET_MAX - 1);
  static constexpr BaseType LOWER_MASK = 0xFF;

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
  std::vector<std::unique_ptr<DictionaryExtraUnit[]> > extras_;
  std::vector<UCharType> labels_;
  LinkTable link_table_;
  BaseType unfixed_index_;
  BaseType num_of_unused_units_;

  DictionaryBuilder(const Zarvo &zarvo, Dictionary *dic)
      : zarvo_(zarvo), dic_(dic), units_(), extras_(), labels_(),
        link_table_(), unfixed_index_(0), num_of_unused_units_(0) {}

  DictionaryUnit &units(BaseType index) { return units_[index]; }
  DictionaryExtraUnit &extras(BaseType index) {
    return extras_[index / BLOCK_SIZE][index % BLOCK_SIZE];
  }
  BaseType num_of_units() const { return static_cast<BaseType>(units_.size()); }
  BaseType num_of_blocks() const {
    return static_cast<BaseType>(extras_.size());
  }

  bool BuildDictionary() {
    SizeType num_of_merging_states = zarvo_.num_of_merging_states();
    link_table_.Init(num_of_merging_states + (num_of_merging_states >> 1));

    ReserveUnit(0);
    extras(0).set_is_used();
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
    while (!stack.empty()) {
      const Frame top = stack.back();
      if (top.transition == 0) {
        stack.pop_back();
        continue;
      }
      stack.back().transition = zarvo_.sibling(top.transition);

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
    if (zarvo_.is_merging(zarvo_child_index)) {
      BaseType offset = link_table_.Find(zarvo_child_index);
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

    if (zarvo_.is_merging(zarvo_child_index)) {
      link_table_.Insert(zarvo_child_index, offset);
    }

    frame->transition = zarvo_child_index;
    frame->offset = offset;
    return true;
  }

  BaseType ArrangeChildNodes(BaseType zarvo_index, BaseType dic_index) {
    labels_.clear();

    BaseType zarvo_child_index = zarvo_.child(zarvo_index);
    while (zarvo_child_index != 0) {
      labels_.push_back(zarvo_.label(zarvo_child_index));
      zarvo_child_index = zarvo_.sibling(zarvo_child_index);
    }

    BaseType offset = FindGoodOffset(dic_index);
    if (!units(dic_index).set_offset(dic_index ^ offset)) {
      return 0;
    }

    zarvo_child_index = zarvo_.child(zarvo_index);
    for (SizeType i = 0; i < labels_.size(); ++i) {
      BaseType dic_child_index = offset ^ labels_[i];
      ReserveUnit(dic_child_index);

      if (zarvo_.is_leaf(zarvo_child_index)) {
        units(dic_index).set_has_leaf();
        units(dic_child_index).set_value(zarvo_.value(zarvo_child_index));
      } else {
        units(dic_child_index).set_label(labels_[i]);
      }

      zarvo_child_index = zarvo_.sibling(zarvo_child_index);
    }
    extras(offset).set_is_used();

    return offset;
  }

  BaseType FindGoodOffset(BaseType index) {
    if (unfixed_index_ >= num_of_units()) {
      return num_of_units() | (index & 0xFF);
    }

    // The first-fit search over the circular list of unfixed slots.
    BaseType unfixed_index = unfixed_index_;
    do {
      BaseType offset = unfixed_index ^ labels_[0];
      if (IsGoodOffset(index, offset)) {
        return offset;
      }
      unfixed_index = extras(unfixed_index).next();
    } while (unfixed_index != unfixed_index_);

    // A slot of the block the next expansion makes, chosen so that the
    // relative offset is a multiple of 256.
    return num_of_units() | (index & 0xFF);
  }

  bool IsGoodOffset(BaseType index, BaseType offset) {
    if (extras(offset).is_used()) {
      return false;
    }

    BaseType relative_offset = index ^ offset;
    if ((relative_offset & LOWER_MASK) && (relative_offset & UPPER_MASK)) {
      return false;
    }

    // labels_[0] is the unfixed slot the candidate came from.
    for (SizeType i = 1; i < labels_.size(); ++i) {
      if (extras(offset ^ labels_[i]).is_fixed()) {
        return false;
      }
    }

    return true;
  }

  // Marks slot index fixed and unlinks it from the list of unfixed slots.
  void ReserveUnit(BaseType index) {
    if (index >= num_of_units()) {
      ExpandDictionary();
    }

    if (index == unfixed_index_) {
      unfixed_index_ = extras(index).next();
      if (unfixed_index_ == index) {
        unfixed_index_ = num_of_units();
      }
    }
    extras(extras(index).prev()).set_next(extras(index).next());
    extras(extras(index).next()).set_prev(extras(index).prev());
    extras(index).set_is_fixed();
  }

  void ExpandDictionary() {
    BaseType src_num_of_units = num_of_units();
    BaseType src_num_of_blocks = num_of_blocks();

    BaseType dest_num_of_units = src_num_of_units + BLOCK_SIZE;
    BaseType dest_num_of_blocks = src_num_of_blocks + 1;

    if (dest_num_of_blocks > NUM_OF_UNFIXED_BLOCKS) {
      FixBlock(src_num_of_blocks - NUM_OF_UNFIXED_BLOCKS);
    }

    units_.resize(dest_num_of_units);
    extras_.resize(dest_num_of_blocks);

    if (dest_num_of_blocks > NUM_OF_UNFIXED_BLOCKS) {
      // The frozen block's bookkeeping is reused for the new block.
      BaseType block_id = src_num_of_blocks - NUM_OF_UNFIXED_BLOCKS;
      std::swap(extras_[block_id], extras_.back());
      for (BaseType i = src_num_of_units; i < dest_num_of_units; ++i) {
        extras(i).clear();
      }
    } else {
      extras_.back().reset(new DictionaryExtraUnit[BLOCK_SIZE]);
    }

    // The new slots form a ring, spliced in before the list's head. When
    // the list was empty its head is src_num_of_units, inside the ring.
    for (BaseType i = src_num_of_units + 1; i < dest_num_of_units; ++i) {
      extras(i - 1).set_next(i);
      extras(i).set_prev(i - 1);
    }
    extras(src_num_of_units).set_prev(dest_num_of_units - 1);
    extras(dest_num_of_units - 1).set_next(src_num_of_units);

    extras(src_num_of_units).set_prev(extras(unfixed_index_).prev());
    extras(dest_num_of_units - 1).set_next(unfixed_index_);

    extras(extras(unfixed_index_).prev()).set_next(src_num_of_units);
    extras(unfixed_index_).set_prev(dest_num_of_units - 1);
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
    BaseType begin = block_id * BLOCK_SIZE;
    BaseType end = begin + BLOCK_SIZE;

    BaseType unused_offset_for_label = 0;
    for (BaseType offset = begin; offset != end; ++offset) {
      if (!extras(offset).is_used()) {
        unused_offset_for_label = offset;
        break;
      }
    }

    for (BaseType index = begin; index != end; ++index) {
      if (!extras(index).is_fixed()) {
        ReserveUnit(index);
        units(index).set_label(
            static_cast<UCharType>(index ^ unused_offset_for_label));
        ++num_of_unused_units_;
      }
    }
  }
};

}  // namespace zarvodic

#endif  // ZARVODIC_DICTIONARY_BUILDER_H
