#ifndef ZARVODIC_ZARVO_BUILDER_H
#define ZARVODIC_ZARVO_BUILDER_H

#include <cstring>
#include <stack>
#include <vector>

#include "hash.h"
#include "zarvo-state-table.h"
#include "zarvo-unit.h"
#include "zarvo.h"

namespace zarvodic {

// Builds the minimal automaton of keys given in ascending byte order.
// Whenever a key leaves the previous key's path, the abandoned part of
// that path is fixed and merged with an equal state fixed earlier.
//
// The abandoned part is fixed from its deepest state up. Once one of its
// states turns out new, every state above it is new as well: each leads,
// directly or not, to the new state, which no state fixed earlier can.
// Those states are never looked up, and they enter the table only once
// they can have an equal (see MarkMerging).
//
// MIX mixes the word of one transition (label and base) for the table of
// states; the automaton never depends on it, and tests give a weak one to
// make states collide.
template <typename MIX>
class BasicZarvoBuilder {
 public:
  enum { DEFAULT_INITIAL_HASH_TABLE_SIZE = 1 << 8 };

  explicit BasicZarvoBuilder(
      SizeType initial_hash_table_size = DEFAULT_INITIAL_HASH_TABLE_SIZE)
      : initial_hash_table_size_(initial_hash_table_size), base_pool_(),
        label_pool_(), flag_pool_(), unit_pool_(), waiting_pool_(),
        hash_table_(), merge_cache_(), unfixed_units_(), unused_units_(),
        num_of_states_(1), num_of_merged_transitions_(0),
        num_of_merging_states_(0), num_of_table_states_(0), expected_bytes_(0),
        inserted_bytes_(0) {}

  BasicZarvoBuilder(const BasicZarvoBuilder &) = delete;
  BasicZarvoBuilder &operator=(const BasicZarvoBuilder &) = delete;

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

  // Tells how many bytes the keys still to come add up to, counting one
  // more for each key (a file's size will do). It only sizes the table of
  // states: when the table grows, the states so far are scaled by the
  // share of the input still to come, so that a large input is rehashed
  // about once rather than at every doubling. A wrong figure costs time
  // or memory, never a different automaton.
  void set_expected_bytes(SizeType bytes) {
    expected_bytes_ = inserted_bytes_ + bytes;
  }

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
    if (std::memchr(key, '\0', length) != nullptr) {
      return false;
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

    waiting_pool_.Clear();
    hash_table_.Clear();
    std::vector<CachedState>().swap(merge_cache_);
    while (!unfixed_units_.empty()) {
      unfixed_units_.pop();
    }
    while (!unused_units_.empty()) {
      unused_units_.pop();
    }

    num_of_states_ = 1;
    num_of_merged_transitions_ = 0;
    num_of_merging_states_ = 0;
    num_of_table_states_ = 0;
    expected_bytes_ = 0;
    inserted_bytes_ = 0;
  }

 private:
  // A state to be added to the table.
  struct NewState {
    BaseType hash;
    BaseType id;
  };

  // The cache of one-transition states (see FindSingle) keeps a state in
  // 8 bytes. The 40 bits of its transition (label and base) go through a
  // mix that is one to one on 40 bits: the low bits of the mix choose the
  // entry, which keeps the other bits above the state's id, so that an
  // entry matches exactly one transition. An id of 0 marks no state.
  enum { MERGE_CACHE_BITS = 16, MERGE_CACHE_SIZE = 1 << MERGE_CACHE_BITS };
  typedef std::uint64_t CachedState;

  static std::uint64_t MixTransition(UCharType label, BaseType base) {
    const std::uint64_t mask = (static_cast<std::uint64_t>(1) << 40) - 1;
    std::uint64_t x = (static_cast<std::uint64_t>(label) << 32) | base;
    // Odd multipliers and right shifts of at least half the width are
    // invertible modulo 2^40.
    x = (x * 0x9E3779B97F4A7C15ULL) & mask;
    x ^= x >> 20;
    x = (x * 0xBF58476D1CE4E5B9ULL) & mask;
    x ^= x >> 20;
    return x;
  }

  const SizeType initial_hash_table_size_;
  ObjectPool<BaseUnit> base_pool_;
  ObjectPool<UCharType> label_pool_;
  BitPool<> flag_pool_;
  ObjectPool<ZarvoUnit> unit_pool_;
  // Set at the first transition of each state waiting outside the table.
  BitPool<> waiting_pool_;
  ZarvoStateTable hash_table_;
  std::vector<CachedState> merge_cache_;
  std::stack<BaseType, std::vector<BaseType> > unfixed_units_;
  std::stack<BaseType, std::vector<BaseType> > unused_units_;
  SizeType num_of_states_;
  SizeType num_of_merged_transitions_;
  SizeType num_of_merging_states_;
  SizeType num_of_table_states_;
  SizeType expected_bytes_;
  SizeType inserted_bytes_;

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
    inserted_bytes_ += length + 1;
    return true;
  }

  void Init() {
    hash_table_.Reset(BucketsFor(initial_hash_table_size_));
    merge_cache_.assign(MERGE_CACHE_SIZE, 0);
    AllocateUnit();
    AllocateTransition();
    unit_pool_[0].set_label(0xFF);
    unfixed_units_.push(0);
  }

  // Fixes every open level below the level of unit index, deepest first.
  // Levels merge with equal fixed states until one turns out new; from
  // there up every level is new as well and waits outside the table.
  void FixUnits(BaseType index) {
    BaseType level = unfixed_units_.top();
    while (level != index) {
      const BaseType num_of_units = ListSize(level);
      // Set by the table's lookup, which a new state always reaches.
      BaseType hash = 0;
      BaseType state = num_of_units == 1 ? FindSingle(level, &hash)
                                         : FindUnit(level, &hash);
      const bool is_new = state == 0;
      if (is_new) {
        state = AddTransitions(level, num_of_units);
        AddState(hash, state);
      } else {
        num_of_merged_transitions_ += num_of_units;
      }
      level = CloseLevel(level, state);
      if (is_new) {
        break;
      }
    }
    while (level != index) {
      const BaseType state = AddTransitions(level, ListSize(level));
      waiting_pool_.set(state, true);
      level = CloseLevel(level, state);
    }
    unfixed_units_.pop();
  }

  BaseType ListSize(BaseType unit_index) const {
    BaseType num_of_units = 0;
    for (BaseType i = unit_index; i != 0; i = unit_pool_[i].sibling()) {
      ++num_of_units;
    }
    return num_of_units;
  }

  // Copies the open list at unit_index, of num_of_units units, into new
  // transitions and returns the first. The list is newest first (largest
  // label), the state ascending, so it is written from the end.
  BaseType AddTransitions(BaseType unit_index, BaseType num_of_units) {
    BaseType transition_index = 0;
    for (BaseType i = 0; i < num_of_units; ++i) {
      transition_index = AllocateTransition();
    }
    for (BaseType i = unit_index; i != 0; i = unit_pool_[i].sibling()) {
      base_pool_[transition_index].set_base(unit_pool_[i].base());
      label_pool_[transition_index] = unit_pool_[i].label();
      --transition_index;
    }
    ++num_of_states_;
    return transition_index + 1;
  }

  // Frees the open list at unit_index, now fixed as state, and points the
  // level above at state; returns that level's list.
  BaseType CloseLevel(BaseType unit_index, BaseType state) {
    for (BaseType current = unit_index, next; current != 0; current = next) {
      next = unit_pool_[current].sibling();
      FreeUnit(current);
    }
    unfixed_units_.pop();
    const BaseType parent = unfixed_units_.top();
    unit_pool_[parent].set_child(state);
    return parent;
  }

  // A state fixed just above a new state in the same FixUnits leads to
  // that new state, which no state fixed before had as a child. A state
  // equal to it can only come once something else leads to the new state
  // too, that is, once the new state has merged a first time. Until then
  // it waits outside the table, so most states never enter it. It was
  // fixed right after its child, so its transitions follow the child's.
  void MarkMerging(BaseType state) {
    if (flag_pool_.get(state)) {
      return;
    }
    ++num_of_merging_states_;
    flag_pool_.set(state, true);
    BaseType end = state;
    while (base_pool_[end].has_sibling()) {
      ++end;
    }
    const BaseType parent = end + 1;
    if (parent < base_pool_.size() && waiting_pool_.get(parent)) {
      waiting_pool_.set(parent, false);
      AddState(HashTransition(parent), parent);
    }
  }

  // Adds a fixed state to the table, or grows the table when it would
  // take it past seven eighths; a grown table holds the state already.
  void AddState(BaseType hash, BaseType id) {
    const SizeType slots = hash_table_.num_of_slots();
    if (num_of_table_states_ + 1 >= slots - (slots >> 3)) {
      ExpandHashTable();
      return;
    }
    hash_table_.Insert(hash, id);
    ++num_of_table_states_;
  }

  // Grows the table to a little less than twice the states it holds. The
  // old table is freed before the new one is claimed and every fixed state
  // not waiting is hashed anew from its transitions, so the build never
  // holds two tables at once. States are hashed a batch ahead of their
  // insertion, so that the batch's buckets load together.
  void ExpandHashTable() {
    hash_table_.Reset(BucketsFor(GrownSlots()));
    num_of_table_states_ = 0;
    enum { BATCH = 16 };
    NewState batch[BATCH];
    int batch_size = 0;
    for (SizeType i = 1; i < base_pool_.size(); ++i) {
      const BaseType index = static_cast<BaseType>(i);
      // A state's transitions follow one another from its first one.
      if ((label_pool_[index] == '\0' || base_pool_[index].is_state()) &&
          !waiting_pool_.get(index)) {
        const BaseType hash = HashTransition(index);
        hash_table_.Prefetch(hash);
        batch[batch_size++] = NewState{hash, index};
        if (batch_size == BATCH) {
          for (int j = 0; j < BATCH; ++j) {
            hash_table_.Insert(batch[j].hash, batch[j].id);
          }
          num_of_table_states_ += BATCH;
          batch_size = 0;
        }
      }
    }
    for (int j = 0; j < batch_size; ++j) {
      hash_table_.Insert(batch[j].hash, batch[j].id);
    }
    num_of_table_states_ += static_cast<SizeType>(batch_size);
  }

  // A little less than twice the states, or, when the input's size is
  // known, the states projected for the whole input with a fifth more for
  // the error of the projection, at least a quarter more than the states
  // (a projection found short late in the input costs a rehash, not a
  // doubled table) and at most eight times them: early projections are
  // rough, and a small table is rehashed cheaply.
  SizeType GrownSlots() const {
    const SizeType held = num_of_table_states_ + 1;
    const SizeType doubled = held + (held * 3 >> 2);
    if (inserted_bytes_ == 0 || expected_bytes_ <= inserted_bytes_) {
      return doubled;
    }
    const double states = static_cast<double>(held);
    const double projected = states * static_cast<double>(expected_bytes_) /
                             static_cast<double>(inserted_bytes_);
    const double least = states * 1.25 + 64.0;
    const double most = states * 8.0;
    double slots = projected * 1.2;
    slots = slots < least ? least : slots;
    slots = slots > most ? most : slots;
    return static_cast<SizeType>(slots);
  }

  // The fixed state equal to the open list at unit_index, or 0; sets
  // *hash to the list's hash.
  BaseType FindUnit(BaseType unit_index, BaseType *hash) {
    *hash = HashUnit(unit_index);
    const BaseType id =
        hash_table_.Find(*hash, [this, unit_index](BaseType state) {
          return AreEqual(unit_index, state);
        });
    if (id != 0) {
      MarkMerging(id);
    }
    return id;
  }

  // FindUnit for a list of one unit, the shape of nearly every state that
  // merges. A few states take most of the merges, so the ones found lately
  // are kept in a small direct-mapped cache of their one transition, which
  // answers without touching the table or the transitions. An entry is
  // the whole content of its state and there is one state of each content,
  // so a hit is the state the table would give. Only a miss asks the
  // table, and sets *hash.
  BaseType FindSingle(BaseType unit_index, BaseType *hash) {
    const std::uint64_t mixed = MixTransition(unit_pool_[unit_index].label(),
                                              unit_pool_[unit_index].base());
    const std::uint64_t tag = (mixed >> MERGE_CACHE_BITS) << 32;
    CachedState &cached = merge_cache_[mixed & (MERGE_CACHE_SIZE - 1)];
    if ((cached & ~static_cast<std::uint64_t>(0xFFFFFFFF)) == tag &&
        static_cast<BaseType>(cached) != 0) {
      // Only states already found enter the cache: this one is merging.
      return static_cast<BaseType>(cached);
    }
    const BaseType id = FindUnit(unit_index, hash);
    if (id != 0) {
      cached = tag | id;
    }
    return id;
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
      hash_value ^= MIX::Mix((static_cast<BaseType>(label) << 24) ^ base);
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
      hash_value ^= MIX::Mix((static_cast<BaseType>(label) << 24) ^ base);
    }
    return hash_value;
  }

  BaseType AllocateTransition() {
    flag_pool_.Allocate();
    waiting_pool_.Allocate();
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

  // Buckets enough for num_of_slots slots.
  static SizeType BucketsFor(SizeType num_of_slots) {
    return (num_of_slots + ZarvoStateTable::SLOTS_PER_BUCKET - 1) /
           ZarvoStateTable::SLOTS_PER_BUCKET;
  }

 public:
  // The mix of hash.h, kept for code that calls it through the builder.
  static BaseType Hash(BaseType key) { return zarvodic::Hash(key); }
};

// The mix of hash.h.
struct TransitionMix {
  static BaseType Mix(BaseType key) { return Hash(key); }
};

class ZarvoBuilder : public BasicZarvoBuilder<TransitionMix> {
 public:
  using BasicZarvoBuilder<TransitionMix>::BasicZarvoBuilder;
};

}  // namespace zarvodic

#endif  // ZARVODIC_ZARVO_BUILDER_H
