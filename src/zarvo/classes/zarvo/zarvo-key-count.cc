/*
 * Packs finished node counts into 32-bit slots, with a side map for those that do not fit, and
 * puts a per-object cache in front of a class's counting walk. A unit's Tally can be read with Get
 * only after SetDone has stored it. CachedKeyCount reuses a total while generation and context
 * both match.
 */
#include "classes/zarvo/zarvo-key-count.h"

namespace zarvo_module {

void NodeTable::SetDone(zarvodic::BaseType index, const Tally &tally) {
  // Counts are stored plus 3 to stay clear of the state marks: 0 keys is held as 3, and UINT32_MAX
  // - 3 keys as UINT32_MAX.
  const bool small = tally.keys <= MAX_INLINE &&
                     (entries_.empty() || tally.entries <= UINT32_MAX);
  if (!small) {
    keys_[index] = LARGE;
    large_[index] = tally;
    return;
  }
  keys_[index] = static_cast<std::uint32_t>(tally.keys) + FIRST_COUNT;
  if (!entries_.empty()) {
    entries_[index] = static_cast<std::uint32_t>(tally.entries);
  }
}

Tally NodeTable::Get(zarvodic::BaseType index) const {
  if (keys_[index] == LARGE) {
    return large_.at(index);
  }
  Tally tally;
  tally.keys = keys_[index] - FIRST_COUNT;
  if (!entries_.empty()) {
    tally.entries = entries_[index];
  }
  return tally;
}

Py_ssize_t CachedKeyCount(ZarvoObject *self, int context, KeyCounter count) {
  for (;;) {
    KeyCountCache &cache = self->key_count;
    if (cache.count >= 0 && cache.generation == self->generation &&
        cache.context == context) {
      return cache.count;
    }
    // Built anew on each pass, so that a recount after CHANGED watches the new generation.
    CountSignals signals(self);
    const std::uint64_t generation = self->generation;
    std::uint64_t value = 0;
    switch (count(self, context, &signals, &value)) {
      case CountOutcome::COUNTED:
        break;
      case CountOutcome::TOO_MANY:
        // Above PY_SSIZE_T_MAX, so the check below raises OverflowError.
        value = UINT64_MAX;
        break;
      case CountOutcome::FAILED:
        return -1;
      case CountOutcome::CHANGED:
        continue;
    }
    if (value > static_cast<std::uint64_t>(PY_SSIZE_T_MAX)) {
      PyErr_SetString(PyExc_OverflowError,
                      "the number of keys does not fit in an index-sized "
                      "integer");
      return -1;
    }
    const Py_ssize_t result = static_cast<Py_ssize_t>(value);
    if (!self->view.writable()) {
      cache = {generation, context, result};
    }
    return result;
  }
}

}  // namespace zarvo_module
