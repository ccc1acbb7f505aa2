// The automaton builder as it was before its table of states was made
// cache-friendly: one linear-probing table of (first transition, hash)
// pairs, a lookup for every state fixed. Kept only to check that the
// builder in the core lays out the same automaton, transition for
// transition, as this plain one.
#ifndef ZARVO_TESTS_CPP_REFERENCE_ZARVO_BUILDER_H
#define ZARVO_TESTS_CPP_REFERENCE_ZARVO_BUILDER_H

#include <stack>
#include <vector>

#include "bit-pool.h"
#include "hash.h"
#include "object-pool.h"
#include "zarvo-unit.h"
#include "zarvo.h"

namespace zarvo_test {

using namespace zarvodic;

class ReferenceZarvoBuilder {
 public:
  enum { DEFAULT_INITIAL_HASH_TABLE_SIZE = 1 << 8 };

  explicit ReferenceZarvoBuilder(
      SizeType initial_hash_table_size = DEFAULT_INITIAL_HASH_TABLE_SIZE)
      : initial_hash_table_size_(PowerOfTwoAtLeast(initial_hash_table_size)),
        base_pool_(), label_pool_(), flag_pool_(), unit_pool_(), hash_table_(),
        unfixed_units_(), unused_units_(), num_of_states_(1),
        num_of_merged_transitions_(0), num_of_merging_states_(0) {}

  ReferenceZarvoBuilder(const ReferenceZarvoBuilder &) = delete;
  ReferenceZarvoBuilder &operator=(const ReferenceZarvoBuilder &) = delete;

  SizeType size() const { return base_pool_.size(); }
  SizeType num_of_transitions() const {
    return base_pool_.size() ? base_pool_.size() - 1 : 0;
  }
  SizeType num_of_states() const { return num_of_states_; }
  SizeType num_of_merged_transitions() const {
    return num_of_merged_transitions_;
  }
  SizeType num_of_merged_states() const {
    return num_of_transitions() + num_of_merged_transitions_ + 1 -
           num_of_states_;
  }
  SizeType num_of_merging_states() const { return num_of_merging_states_; }

  // Adds a zero-terminated key.
  bool Insert(const CharType *key, ValueType value = 0) {
    SizeType length = 0;
    while (key[length] != '\0') {
      ++length;
    }
    return Insert(key, length, value);
  }

  // Adds a key. Fails, changing nothing, for an empty key, a key holding a
  // zero byte, a negative value, or a key below the previous one.
  bool Insert(const CharType *key, SizeType length, ValueType value) {
    if (length == 0 || value < 0) {
      return false;
    }
    for (SizeType i = 0; i < length; ++i) {
      if (key[i] == '\0') {
        return false;
      }
    }
    return InsertKey(key, length, value);
  }

  // Fixes everything still open and moves the automaton into *zarvo.
  bool Finish(Zarvo *zarvo) {
    if (hash_table_.empty()) {
      Init();
    }

    FixUnits(0);
    base_pool_[0].set_base(unit_pool_[0].base());
    label_pool_[0] = unit_pool_[0].label();

    zarvo->set_num_of_states(num_of_states_);
    zarvo->set_num_of_merged_transitions(num_of_merged_transitions_);
    zarvo->set_num_of_merged_states(num_of_merged_states());
    zarvo->set_num_of_merging_states(num_of_merging_states_);

    zarvo->SwapBasePool(&base_pool_);
    zarvo->SwapLabelPool(&label_pool_);
    zarvo->SwapFlagPool(&flag_pool_);

    Clear();
    return true;
  }

  void Clear() {
    base_pool_.Clear();
    label_pool_.Clear();
    flag_pool_.Clear();
    unit_pool_.Clear();

    std::vector<HashEntry>().swap(hash_table_);
    while (!unfixed_units_.empty()) {
      unfixed_units_.pop();
    }
    while (!unused_units_.empty()) {
      unused_units_.pop();
    }

    num_of_states_ = 1;
    num_of_merged_transitions_ = 0;
    num_of_merging_states_ = 0;
  }

 private:
  // A fixed state in the table of states: the index of its first
  // transition, with the state's hash kept beside it so that a probe
  // compares transitions only when the hashes agree.
  struct HashEntry {
    BaseType id;
    BaseType hash;
  };

  const SizeType initial_hash_table_size_;
  ObjectPool<BaseUnit> base_pool_;
  ObjectPool<UCharType> label_pool_;
  BitPool<> flag_pool_;
  ObjectPool<ZarvoUnit> unit_pool_;
  std::vector<HashEntry> hash_table_;
  std::stack<BaseType> unfixed_units_;
  std::stack<BaseType> unused_units_;
  SizeType num_of_states_;
  SizeType num_of_merged_transitions_;
  SizeType num_of_merging_states_;

  bool InsertKey(const CharType *key, SizeType length, ValueType value) {
    if (hash_table_.empty()) {
      Init();
    }

    BaseType index = 0;
    SizeType key_pos = 0;

    // Follow the previous key's path as far as the new key agrees with it.
    for (; key_pos <= length; ++key_pos) {
      BaseType child_index = unit_pool_[index].child();
      if (!child_index) {
        break;
      }

      UCharType key_label =
          static_cast<UCharType>((key_pos < length) ? key[key_pos] : '\0');
      UCharType unit_label = unit_pool_[child_index].label();

      if (key_label < unit_label) {
        return false;
      } else if (key_label > unit_label) {
        unit_pool_[child_index].set_has_sibling(true);
        FixUnits(child_index);
        break;
      }

      index = child_index;
    }

    // Append the rest of the key, its end-of-key unit included.
    for (; key_pos <= length; ++key_pos) {
      UCharType key_label =
          static_cast<UCharType>((key_pos < length) ? key[key_pos] : '\0');
      BaseType child_index = AllocateUnit();

      if (!unit_pool_[index].child()) {
        unit_pool_[child_index].set_is_state(true);
      }
      unit_pool_[child_index].set_sibling(unit_pool_[index].child());
      unit_pool_[child_index].set_label(key_label);
      unit_pool_[index].set_child(child_index);
      unfixed_units_.push(child_index);

      index = child_index;
    }
    unit_pool_[index].set_value(value);
    return true;
  }

  void Init() {
    hash_table_.assign(initial_hash_table_size_, HashEntry{0, 0});
    AllocateUnit();
    AllocateTransition();
    unit_pool_[0].set_label(0xFF);
    unfixed_units_.push(0);
  }

  // Fixes every open level below the level of unit index.
  void FixUnits(BaseType index) {
    while (unfixed_units_.top() != index) {
      BaseType unfixed_index = unfixed_units_.top();
      unfixed_units_.pop();

      if (num_of_states_ >= hash_table_.size() - (hash_table_.size() >> 2)) {
        ExpandHashTable();
      }

      BaseType num_of_siblings = 0;
      for (BaseType i = unfixed_index; i != 0; i = unit_pool_[i].sibling()) {
        ++num_of_siblings;
      }

      const BaseType hash = HashUnit(unfixed_index);
      BaseType hash_id;
      BaseType matched_index = FindUnit(unfixed_index, hash, &hash_id);
      if (matched_index != 0) {
        num_of_merged_transitions_ += num_of_siblings;
        if (!flag_pool_.get(matched_index)) {
          ++num_of_merging_states_;
          flag_pool_.set(matched_index, true);
        }
      } else {
        // The list is newest first (largest label); the state is stored in
        // ascending label order, so it is written from the end.
        BaseType transition_index = 0;
        for (BaseType i = 0; i < num_of_siblings; ++i) {
          transition_index = AllocateTransition();
        }
        for (BaseType i = unfixed_index; i != 0; i = unit_pool_[i].sibling()) {
          base_pool_[transition_index].set_base(unit_pool_[i].base());
          label_pool_[transition_index] = unit_pool_[i].label();
          --transition_index;
        }
        matched_index = transition_index + 1;
        hash_table_[hash_id] = HashEntry{matched_index, hash};
        ++num_of_states_;
      }

      for (BaseType current = unfixed_index, next; current != 0;
           current = next) {
        next = unit_pool_[current].sibling();
        FreeUnit(current);
      }

      unit_pool_[unfixed_units_.top()].set_child(matched_index);
    }
    unfixed_units_.pop();
  }

  // Doubles the table. The old table is freed before the new one is
  // claimed and every fixed state is hashed anew from its transitions, so
  // the build never holds two tables at once.
  void ExpandHashTable() {
    const SizeType table_size = hash_table_.size() << 1;
    std::vector<HashEntry>().swap(hash_table_);
    hash_table_.assign(table_size, HashEntry{0, 0});
    const BaseType mask = static_cast<BaseType>(table_size - 1);
    for (SizeType i = 1; i < base_pool_.size(); ++i) {
      const BaseType index = static_cast<BaseType>(i);
      // A state's transitions follow one another from its first one.
      if (label_pool_[index] == '\0' || base_pool_[index].is_state()) {
        const BaseType hash = HashTransition(index);
        BaseType hash_id = hash & mask;
        while (hash_table_[hash_id].id != 0) {
          hash_id = (hash_id + 1) & mask;
        }
        hash_table_[hash_id] = HashEntry{index, hash};
      }
    }
  }

  // The fixed state equal to the open list at unit_index, or 0; *hash_id
  // is then the free slot where the list's state belongs.
  BaseType FindUnit(BaseType unit_index, BaseType hash,
                    BaseType *hash_id) const {
    const BaseType mask = static_cast<BaseType>(hash_table_.size() - 1);
    for (*hash_id = hash & mask;; *hash_id = (*hash_id + 1) & mask) {
      const HashEntry &entry = hash_table_[*hash_id];
      if (entry.id == 0) {
        break;
      }
      if (entry.hash == hash && AreEqual(unit_index, entry.id)) {
        return entry.id;
      }
    }
    return 0;
  }

  // Whether the open list at unit_index equals the fixed state at
  // transition_index.
  bool AreEqual(BaseType unit_index, BaseType transition_index) const {
    for (BaseType i = unit_pool_[unit_index].sibling(); i != 0;
         i = unit_pool_[i].sibling()) {
      if (!base_pool_[transition_index].has_sibling()) {
        return false;
      }
      ++transition_index;
    }
    if (base_pool_[transition_index].has_sibling()) {
      return false;
    }

    for (BaseType i = unit_index; i;
         i = unit_pool_[i].sibling(), --transition_index) {
      if (unit_pool_[i].base() != base_pool_[transition_index].base() ||
          unit_pool_[i].label() != label_pool_[transition_index]) {
        return false;
      }
    }
    return true;
  }

  // The hash of a state combines per-transition hashes by XOR, so it does
  // not depend on the order its transitions are visited in: HashTransition
  // of a fixed state and HashUnit of its open twin agree.
  BaseType HashTransition(BaseType index) const {
    BaseType hash_value = 0;
    for (;; ++index) {
      BaseType base = base_pool_[index].base();
      UCharType label = label_pool_[index];
      hash_value ^= Hash((static_cast<BaseType>(label) << 24) ^ base);
      if (!base_pool_[index].has_sibling()) {
        break;
      }
    }
    return hash_value;
  }

  BaseType HashUnit(BaseType index) const {
    BaseType hash_value = 0;
    for (; index != 0; index = unit_pool_[index].sibling()) {
      BaseType base = unit_pool_[index].base();
      UCharType label = unit_pool_[index].label();
      hash_value ^= Hash((static_cast<BaseType>(label) << 24) ^ base);
    }
    return hash_value;
  }

  BaseType AllocateTransition() {
    flag_pool_.Allocate();
    base_pool_.Allocate();
    return static_cast<BaseType>(label_pool_.Allocate());
  }

  BaseType AllocateUnit() {
    BaseType index = 0;
    if (unused_units_.empty()) {
      index = static_cast<BaseType>(unit_pool_.Allocate());
    } else {
      index = unused_units_.top();
      unused_units_.pop();
    }
    unit_pool_[index].Clear();
    return index;
  }

  void FreeUnit(BaseType index) { unused_units_.push(index); }

  // Table sizes are powers of two, so a slot is a hash masked.
  static SizeType PowerOfTwoAtLeast(SizeType size) {
    SizeType power = 1;
    while (power < size && power < (SizeType(1) << 31)) {
      power <<= 1;
    }
    return power;
  }

 public:
  // The mix of hash.h, kept for code that calls it through the builder.
  static BaseType Hash(BaseType key) { return zarvodic::Hash(key); }
};

}  // namespace zarvo_test

#endif  // ZARVO_TESTS_CPP_REFERENCE_ZARVO_BUILDER_H
