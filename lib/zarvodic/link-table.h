#ifndef ZARVODIC_LINK_TABLE_H
#define ZARVODIC_LINK_TABLE_H

#include <cstdint>
#include <vector>

#include "base-types.h"

namespace zarvodic {

// Maps a merging state (its first transition in the automaton) to the
// offset its children were placed around. Key 0 marks an empty slot.
//
// The table has a power-of-two number of slots, and a key's first slot is
// the high bits of its product with an odd constant (Fibonacci hashing):
// a probe costs a multiply and a shift, not a division. Which slot holds a
// key never shows in the double array.
//
// A few states are merged into far more often than the rest, so the keys
// looked up lately also sit in a small direct-mapped array that stays in
// the caches, in front of the table, which is too large for them. Every
// Insert writes through to it, so it never holds a stale value.
class LinkTable {
 public:
  enum { RECENT_BITS = 14, NUM_OF_RECENT_SLOTS = 1 << RECENT_BITS };

  LinkTable() : slots_(), recent_(), shift_(63) {}

  LinkTable(const LinkTable &) = delete;
  LinkTable &operator=(const LinkTable &) = delete;

  // Empties the table and makes room for at least min_slots slots.
  void Init(SizeType min_slots) {
    int bits = 1;
    while ((static_cast<SizeType>(1) << bits) < min_slots) {
      ++bits;
    }
    std::vector<Slot>(static_cast<SizeType>(1) << bits, Slot{0, 0})
        .swap(slots_);
    std::vector<Slot>(NUM_OF_RECENT_SLOTS, Slot{0, 0}).swap(recent_);
    shift_ = 64 - bits;
  }

  SizeType num_of_slots() const { return slots_.size(); }

  // Only ever called with keys of merging states, so a table of 1.5 slots
  // per merging state is at most two thirds full.
  void Insert(BaseType key, BaseType value) {
    Slot &slot = slots_[FindId(key)];
    slot.key = key;
    slot.value = value;
    recent_[RecentId(key)] = slot;
  }

  // The value of key, 0 if absent.
  BaseType Find(BaseType key) {
    Slot &recent = recent_[RecentId(key)];
    if (recent.key == key) {
      return recent.value;
    }
    const Slot &slot = slots_[FindId(key)];
    if (slot.key != 0) {
      recent = slot;
    }
    return slot.value;
  }

  // Starts loading the first slot of key, for a Find or Insert soon.
  void Prefetch(BaseType key) const {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(&slots_[FirstId(key)]);
#else
    (void)key;
#endif
  }

 private:
  struct Slot {
    BaseType key;
    BaseType value;
  };

  std::vector<Slot> slots_;
  // Indexed by RecentId; key 0 marks an empty entry, as in slots_.
  std::vector<Slot> recent_;
  int shift_;

  static SizeType RecentId(BaseType key) {
    return static_cast<SizeType>(
        (static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ULL) >>
        (64 - RECENT_BITS));
  }

  SizeType FirstId(BaseType key) const {
    return static_cast<SizeType>(
        (static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ULL) >> shift_);
  }

  SizeType FindId(BaseType key) const {
    const SizeType mask = slots_.size() - 1;
    SizeType id = FirstId(key);
    while (slots_[id].key != 0) {
      if (slots_[id].key == key) {
        return id;
      }
      id = (id + 1) & mask;
    }
    return id;
  }
};

}  // namespace zarvodic

#endif  // ZARVODIC_LINK_TABLE_H
