/*
 * Keeps an automaton as three parallel pools, so one index reads a transition's packed word, its
 * label and its merging flag. A walk starts at root(), takes child() to reach the first transition
 * of a state, then sibling() until it gives 0, and reads value() where is_leaf() holds. The pools
 * come in through the Swap methods and the counts through the setters, with no check that they
 * belong together, so whoever fills the object must supply all of them from the same automaton.
 */
#ifndef ZARVODIC_ZARVO_H
#define ZARVODIC_ZARVO_H

#include <cstdint>
#include <utility>

#include "base-unit.h"

#include "bit-pool.h"

namespace zarvodic {

// A finished minimal automaton. Index 0 is the root entry (label 0xFF);
// a state is a run of consecutive transitions in ascending label order.
class Zarvo {
 public:
  Zarvo()
      : base_pool_(), label_pool_(), flag_pool_(), num_of_states_(0),
        num_of_merged_transitions_(0), num_of_merged_states_(0),
        num_of_merging_states_(0) {}

  // Contents change hands through Swap instead, which exchanges the pools rather than duplicating
  // them.
  Zarvo(const Zarvo &) = delete;
  Zarvo &operator=(const Zarvo &) = delete;

  BaseType root() const { return 0; }

  BaseType child(BaseType index) const { return base_pool_[index].child(); }
  // Siblings lie next to each other, so one bit is enough to find the next. 0 can mean the end
  // because index 0 is the root entry, which follows no other transition.
  BaseType sibling(BaseType index) const {
    return base_pool_[index].has_sibling() ? (index + 1) : 0;
  }
  // Meaningful only where is_leaf(index) holds: the same word keeps a child index in other
  // transitions, under a different shift.
  ValueType value(BaseType index) const { return base_pool_[index].value(); }

  bool is_leaf(BaseType index) const { return label(index) == '\0'; }
  UCharType label(BaseType index) const { return label_pool_[index]; }
  bool is_merging(BaseType index) const { return flag_pool_.get(index); }
  // The merging flags of transitions 64 * w to 64 * w + 63, transition i
  // at bit i % 64.
  std::uint64_t merging_word(SizeType w) const { return flag_pool_.word(w); }

  // Number of transition entries, the root entry included.
  SizeType size() const { return base_pool_.size(); }

  SizeType num_of_states() const { return num_of_states_; }
  SizeType num_of_merged_transitions() const {
    return num_of_merged_transitions_;
  }
  SizeType num_of_merged_states() const { return num_of_merged_states_; }
  SizeType num_of_merging_states() const { return num_of_merging_states_; }

  void set_num_of_states(SizeType num) { num_of_states_ = num; }
  void set_num_of_merged_transitions(SizeType num) {
    num_of_merged_transitions_ = num;
  }
  void set_num_of_merged_states(SizeType num) { num_of_merged_states_ = num; }
  void set_num_of_merging_states(SizeType num) {
    num_of_merging_states_ = num;
  }

  void SwapBasePool(ObjectPool<BaseUnit> *base_pool) {
    base_pool_.Swap(base_pool);
  }
  void SwapLabelPool(ObjectPool<UCharType> *label_pool) {
    label_pool_.Swap(label_pool);
  }
  void SwapFlagPool(BitPool<> *flag_pool) { flag_pool_.Swap(flag_pool); }

  // The counts must move with the pools, or each object would report the other's numbers.
  void Swap(Zarvo *zarvo) {
    SwapBasePool(&zarvo->base_pool_);
    SwapLabelPool(&zarvo->label_pool_);
    SwapFlagPool(&zarvo->flag_pool_);
    std::swap(num_of_states_, zarvo->num_of_states_);
    std::swap(num_of_merged_transitions_, zarvo->num_of_merged_transitions_);
    std::swap(num_of_merged_states_, zarvo->num_of_merged_states_);
    std::swap(num_of_merging_states_, zarvo->num_of_merging_states_);
  }

  void Clear() {
    base_pool_.Clear();
    label_pool_.Clear();
    flag_pool_.Clear();
    num_of_states_ = 0;
    num_of_merged_transitions_ = 0;
    num_of_merged_states_ = 0;
    num_of_merging_states_ = 0;
  }

 private:
  ObjectPool<BaseUnit> base_pool_;
  ObjectPool<UCharType> label_pool_;
  BitPool<> flag_pool_;
  SizeType num_of_states_;
  SizeType num_of_merged_transitions_;
  SizeType num_of_merged_states_;
  SizeType num_of_merging_states_;
};

}  // namespace zarvodic

#endif  // ZARVODIC_ZARVO_H
