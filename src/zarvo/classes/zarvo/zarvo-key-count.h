#ifndef ZARVO_CLASSES_ZARVO_ZARVO_KEY_COUNT_H
#define ZARVO_CLASSES_ZARVO_ZARVO_KEY_COUNT_H

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base-types.h"

#include "classes/zarvo/zarvo-object.h"

namespace zarvo_module {

// What len() shares between the classes: the counts are walks that expand
// every node once and keep each node's result in a NodeTable, so that a
// small image holding 2^60 keys (nodes whose children share their
// successors) is counted as fast as any other; and the cache that keeps
// the result until the object is loaded or built again.

enum class CountOutcome {
  COUNTED,
  // More keys than 64 bits count.
  TOO_MANY,
  // An exception is set.
  FAILED,
  // A signal handler replaced the object's structures: count again.
  CHANGED,
};

// The number of keys below a node and, for the payload classes, how many
// of them are entries (hold the separator). Sums saturate: `saturated`
// then tells that they stopped at 2^64 - 1.
struct Tally {
  std::uint64_t keys = 0;
  std::uint64_t entries = 0;
  bool saturated = false;

  void AddKeys(std::uint64_t count) { Add(&keys, count); }
  void AddEntries(std::uint64_t count) { Add(&entries, count); }
  void Add(const Tally &other) {
    AddKeys(other.keys);
    AddEntries(other.entries);
    saturated = saturated || other.saturated;
  }

 private:
  void Add(std::uint64_t *sum, std::uint64_t count) {
    if (*sum > UINT64_MAX - count) {
      *sum = UINT64_MAX;
      saturated = true;
    } else {
      *sum += count;
    }
  }
};

// Runs the signal handlers every few thousand steps of a count, which
// holds the interpreter lock throughout: the structures it reads must not
// change under it. A handler may still load the object again; the count
// then stops, as its positions belong to freed units.
class CountSignals {
 public:
  explicit CountSignals(ZarvoObject *self)
      : self_(self), generation_(self->generation), steps_(0) {}

  // True to go on; false with *outcome FAILED (a handler raised) or CHANGED.
  bool Tick(CountOutcome *outcome) {
    if (++steps_ % INTERVAL != 0) {
      return true;
    }
    if (PyErr_CheckSignals() < 0) {
      *outcome = CountOutcome::FAILED;
      return false;
    }
    if (self_->generation != generation_) {
      *outcome = CountOutcome::CHANGED;
      return false;
    }
    return true;
  }

 private:
  static constexpr std::uint64_t INTERVAL = 1 << 12;

  ZarvoObject *self_;
  std::uint64_t generation_;
  std::uint64_t steps_;
};

// The state of every unit during a memoized walk: not reached, on the
// current path (reached again, it closes a cycle), or done with its Tally.
// A unit takes 4 bytes, as many as the dictionary's own unit (8 when
// entries are counted too); the rare counts that do not fit in 32 bits
// live in a map beside.
class NodeTable {
 public:
  // For a dictionary of size units; throws std::bad_alloc.
  NodeTable(std::size_t size, bool with_entries)
      : keys_(size, UNSEEN), entries_(with_entries ? size : 0, 0) {}

  NodeTable(const NodeTable &) = delete;
  NodeTable &operator=(const NodeTable &) = delete;

  bool unseen(zarvodic::BaseType index) const {
    return keys_[index] == UNSEEN;
  }
  bool on_path(zarvodic::BaseType index) const {
    return keys_[index] == ON_PATH;
  }
  void MarkOnPath(zarvodic::BaseType index) { keys_[index] = ON_PATH; }

  void SetDone(zarvodic::BaseType index, const Tally &tally);
  // The Tally of a unit that is done.
  Tally Get(zarvodic::BaseType index) const;

 private:
  static constexpr std::uint32_t UNSEEN = 0;
  static constexpr std::uint32_t ON_PATH = 1;
  static constexpr std::uint32_t LARGE = 2;
  // keys_ holds a count plus FIRST_COUNT.
  static constexpr std::uint32_t FIRST_COUNT = 3;
  static constexpr std::uint64_t MAX_INLINE = UINT32_MAX - FIRST_COUNT;

  std::vector<std::uint32_t> keys_;
  std::vector<std::uint32_t> entries_;
  std::unordered_map<zarvodic::BaseType, Tally> large_;
};

// A class's count of the object's keys (or entries) in the current
// contents; context is the cache's context (see KeyCountCache). Runs with
// the interpreter lock held, ticking signals.
using KeyCounter = CountOutcome (*)(ZarvoObject *self, int context,
                                    CountSignals *signals,
                                    std::uint64_t *count);

// sq_length of every class: the cached count when it belongs to the
// current contents and context, else count's, which is cached unless the
// structures point into memory that can change behind the object's back
// (a writable buffer given to frombuffer). A count that a signal handler's
// reload interrupted starts again in the new contents. -1 with an error
// set: OverflowError when the count does not fit in a Py_ssize_t.
Py_ssize_t CachedKeyCount(ZarvoObject *self, int context, KeyCounter count);

}  // namespace zarvo_module

#endif  // ZARVO_CLASSES_ZARVO_ZARVO_KEY_COUNT_H
