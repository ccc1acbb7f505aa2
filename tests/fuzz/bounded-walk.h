// A completer walk that checks, at every step, what must hold for any
// dictionary and guide, however damaged, and stops after a fixed amount
// of work: a damaged image may describe a huge but finite key set.
#ifndef ZARVO_TESTS_FUZZ_BOUNDED_WALK_H
#define ZARVO_TESTS_FUZZ_BOUNDED_WALK_H

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "completer.h"
#include "fuzz-support.h"

namespace zarvo_fuzz {

using zarvodic::Completer;
using zarvodic::Dictionary;
using zarvodic::ValueType;

using Entry = std::pair<std::string, ValueType>;

struct WalkLimits {
  SizeType max_steps = SizeType(1) << 14;
  // Bytes of all keys returned. Checking a key costs its length, and a
  // damaged image can make every key nearly as long as the array, so this
  // bounds the walk's time where the number of steps does not.
  SizeType max_key_bytes = SizeType(1) << 18;
  // Keys handed back to the caller; the rest are only checked.
  SizeType max_kept = SizeType(1) << 14;
};

struct WalkResult {
  std::vector<Entry> entries;
  SizeType num_of_keys = 0;
  // Whether Next() said there was nothing more before a limit was hit.
  bool complete = false;
};

// Enumerates the keys below node start, whose path from the root is
// spelled by prefix (or any node at all: nothing is assumed about it).
inline WalkResult Walk(Completer *completer, const Dictionary &dic,
                       BaseType start, const std::string &prefix,
                       const WalkLimits &limits = WalkLimits()) {
  WalkResult result;
  completer->Start(start, prefix.data(), prefix.size());
  std::string previous;
  SizeType key_bytes = 0;
  while (result.num_of_keys < limits.max_steps &&
         key_bytes < limits.max_key_bytes) {
    if (!completer->Next()) {
      FUZZ_CHECK(!completer->Next());
      result.complete = true;
      break;
    }
    const SizeType length = completer->length();
    const char *key = completer->key();
    FUZZ_CHECK(key[length] == '\0');
    FUZZ_CHECK(length >= prefix.size());
    FUZZ_CHECK(std::memcmp(key, prefix.data(), prefix.size()) == 0);
    // The path below the start node never holds more labels than the
    // dictionary has units.
    FUZZ_CHECK(length - prefix.size() <= dic.size());

    std::string current(key, length);
    if (result.num_of_keys != 0) {
      FUZZ_CHECK(previous < current);
    }

    // The key's labels lead from the start node to a node holding the
    // value the completer reports.
    BaseType index = start;
    FUZZ_CHECK(
        dic.Follow(key + prefix.size(), length - prefix.size(), &index));
    FUZZ_CHECK(dic.has_value(index));
    FUZZ_CHECK(dic.value(index) == completer->value());
    FUZZ_CHECK(completer->value() >= 0);

    if (result.entries.size() < limits.max_kept) {
      result.entries.emplace_back(current, completer->value());
    }
    previous.swap(current);
    key_bytes += length;
    ++result.num_of_keys;
  }
  return result;
}

}  // namespace zarvo_fuzz

#endif  // ZARVO_TESTS_FUZZ_BOUNDED_WALK_H
