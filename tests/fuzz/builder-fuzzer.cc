// Differential fuzzing of the three builders against a sorted map: the
// input's first byte picks the options, the rest is a newline-separated
// list of keys. The keys are inserted (sorted, or as given), the automaton
// is finished and packed, the guide is built, and every lookup, prefix
// walk and enumeration must give what the map says; the written images
// must read back to the same bytes.
//
// Options byte: bit 0 values (else all 0), bit 1 insert as given (else
// sorted stably), bits 2-4 the initial hash table size, bit 5 insert
// through the zero-terminated form where a key allows it, bit 6 build a
// second time with the same builder.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bounded-walk.h"
#include "completer.h"
#include "dictionary-builder.h"
#include "fuzz-support.h"
#include "guide-builder.h"
#include "zarvo-builder.h"

namespace {

using namespace zarvo_fuzz;
using zarvodic::DictionaryBuilder;
using zarvodic::Guide;
using zarvodic::GuideBuilder;
using zarvodic::Zarvo;
using zarvodic::ZarvoBuilder;

// Keys in the core's order: std::string compares bytes as unsigned.
using Model = std::map<std::string, ValueType>;

const SizeType HASH_TABLE_SIZES[] = {0, 1, 2, 3, 5, 16, 256, 4096};

struct Options {
  bool with_values;
  bool as_given;
  SizeType hash_table_size;
  bool zero_terminated;
  bool twice;
};

Options ReadOptions(std::uint8_t byte) {
  return Options{(byte & 1) != 0, (byte & 2) != 0,
                 HASH_TABLE_SIZES[(byte >> 2) & 7], (byte & 0x20) != 0,
                 (byte & 0x40) != 0};
}

bool IsValidKey(const std::string &key) {
  return !key.empty() && key.find('\0') == std::string::npos;
}

// A value from the key and its line, within 0 ... 2^31 - 1.
ValueType ValueFor(const std::string &key, SizeType line) {
  BaseType hash = 2166136261u ^ static_cast<BaseType>(line);
  for (char c : key) {
    hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
  }
  return static_cast<ValueType>(hash & 0x7FFFFFFFu);
}

bool Insert(ZarvoBuilder *builder, const std::string &key, ValueType value,
            const Options &options) {
  if (options.zero_terminated && key.find('\0') == std::string::npos) {
    return builder->Insert(key.c_str(), value);
  }
  return builder->Insert(key.data(), key.size(), value);
}

// Inserts the lines into builder and returns the key set it must hold.
Model InsertLines(const std::vector<std::string> &lines,
                  const Options &options, ZarvoBuilder *builder) {
  Model model;
  std::vector<std::pair<std::string, ValueType> > entries;
  for (SizeType i = 0; i < lines.size(); ++i) {
    entries.emplace_back(lines[i],
                         options.with_values ? ValueFor(lines[i], i) : 0);
  }

  if (options.as_given) {
    // Accepted: a valid key not below the last accepted one; an equal key
    // overwrites the value.
    const std::string *last = nullptr;
    for (const auto &entry : entries) {
      const bool expected =
          IsValidKey(entry.first) && (last == nullptr || *last <= entry.first);
      FUZZ_CHECK(Insert(builder, entry.first, entry.second, options) ==
                 expected);
      if (expected) {
        model[entry.first] = entry.second;
        last = &entry.first;
      }
    }
    return model;
  }

  // Sorted stably, so the last value of a repeated key wins; every
  // invalid key is refused on the way.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const std::pair<std::string, ValueType> &a,
                      const std::pair<std::string, ValueType> &b) {
                     return a.first < b.first;
                   });
  for (const auto &entry : entries) {
    const bool valid = IsValidKey(entry.first);
    FUZZ_CHECK(Insert(builder, entry.first, entry.second, options) == valid);
    if (valid) {
      model[entry.first] = entry.second;
    }
  }
  // Refusals change nothing: a negative value, the first key again, a
  // proper prefix of the last.
  if (!model.empty()) {
    const std::string &last = model.rbegin()->first;
    FUZZ_CHECK(!builder->Insert(last.data(), last.size(), -1));
    if (model.size() > 1) {
      const std::string &first = model.begin()->first;
      FUZZ_CHECK(!builder->Insert(first.data(), first.size(), 0));
    }
    if (last.size() > 1) {
      FUZZ_CHECK(!builder->Insert(last.data(), last.size() - 1, 0));
    }
  }
  return model;
}

// The keys of a finished automaton, depth first in label order.
std::vector<Entry> KeysOfZarvo(const Zarvo &zarvo) {
  std::vector<Entry> keys;
  if (zarvo.size() <= 1 || zarvo.child(zarvo.root()) == 0) {
    return keys;
  }
  struct Frame {
    BaseType transition;
    SizeType depth;
  };
  std::vector<Frame> stack(1, Frame{zarvo.child(zarvo.root()), 0});
  std::string key;
  while (!stack.empty()) {
    const Frame frame = stack.back();
    stack.pop_back();
    FUZZ_CHECK(frame.transition < zarvo.size());
    key.resize(frame.depth);
    const BaseType sibling = zarvo.sibling(frame.transition);
    if (sibling != 0) {
      FUZZ_CHECK(zarvo.label(sibling) > zarvo.label(frame.transition));
      stack.push_back(Frame{sibling, frame.depth});
    }
    if (zarvo.is_leaf(frame.transition)) {
      keys.emplace_back(key, zarvo.value(frame.transition));
    } else {
      key.push_back(static_cast<char>(zarvo.label(frame.transition)));
      FUZZ_CHECK(zarvo.child(frame.transition) != 0);
      stack.push_back(Frame{zarvo.child(frame.transition), frame.depth + 1});
    }
  }
  return keys;
}

WalkLimits Unlimited() {
  WalkLimits limits;
  limits.max_steps = ~SizeType(0);
  limits.max_key_bytes = ~SizeType(0);
  limits.max_kept = ~SizeType(0);
  return limits;
}

void CheckEnumeration(const Dictionary &dic, const Guide &guide,
                      const Model &model) {
  Completer completer(dic, guide);
  const WalkResult walk = Walk(&completer, dic, dic.root(), "", Unlimited());
  FUZZ_CHECK(walk.complete);
  FUZZ_CHECK(walk.entries == std::vector<Entry>(model.begin(), model.end()));
}

// Lookups and the prefix walk of every key. The stored prefixes of each
// key come from a stack kept along the sorted keys, so the check stays
// linear in the keys' total length.
void CheckLookups(const Dictionary &dic, const Model &model) {
  std::vector<const std::string *> ancestors;
  for (const auto &entry : model) {
    const std::string &key = entry.first;
    while (!ancestors.empty() &&
           key.compare(0, ancestors.back()->size(), *ancestors.back()) != 0) {
      ancestors.pop_back();
    }

    FUZZ_CHECK(dic.Contains(key.data(), key.size()));
    FUZZ_CHECK(dic.Find(key.c_str()) == entry.second);

    // The prefix walk reports exactly the stored prefixes, then the key.
    BaseType index = dic.root();
    SizeType next_ancestor = 0;
    for (SizeType i = 0; i < key.size(); ++i) {
      FUZZ_CHECK(dic.Follow(key[i], &index));
      if (dic.has_value(index)) {
        if (i + 1 == key.size()) {
          FUZZ_CHECK(dic.value(index) == entry.second);
        } else {
          FUZZ_CHECK(next_ancestor < ancestors.size());
          FUZZ_CHECK(ancestors[next_ancestor]->size() == i + 1);
          FUZZ_CHECK(dic.value(index) == model.at(*ancestors[next_ancestor]));
          ++next_ancestor;
        }
      }
    }
    FUZZ_CHECK(next_ancestor == ancestors.size());
    FUZZ_CHECK(dic.has_value(index));

    // Neighbours that may or may not be stored.
    const std::string neighbours[] = {key.substr(0, key.size() - 1),
                                      key + "\x01", key + "\xff",
                                      key.substr(0, key.size() - 1) + "\xff"};
    for (const std::string &neighbour : neighbours) {
      FUZZ_CHECK(dic.Contains(neighbour.data(), neighbour.size()) ==
                 (model.count(neighbour) != 0));
    }
    ancestors.push_back(&key);
  }
}

// Enumeration below the first half of a few keys spread over the set.
void CheckPrefixEnumeration(const Dictionary &dic, const Guide &guide,
                            const Model &model) {
  const SizeType MAX_PREFIXES = 16;
  const SizeType step = model.size() / MAX_PREFIXES + 1;
  Completer completer(dic, guide);
  SizeType i = 0;
  for (const auto &entry : model) {
    if (i++ % step != 0) {
      continue;
    }
    const std::string prefix =
        entry.first.substr(0, (entry.first.size() + 1) / 2);
    BaseType index = dic.root();
    FUZZ_CHECK(dic.Follow(prefix.data(), prefix.size(), &index));

    std::vector<Entry> expected;
    for (auto it = model.lower_bound(prefix);
         it != model.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it) {
      expected.push_back(*it);
    }
    const WalkResult walk = Walk(&completer, dic, index, prefix, Unlimited());
    FUZZ_CHECK(walk.complete);
    FUZZ_CHECK(walk.entries == expected);
  }
}

// The images read back, through either kind of stream, to the same bytes
// and the same keys.
void CheckRoundTrip(const Dictionary &dic, const Guide &guide,
                    const Model &model) {
  const std::string dic_image = ImageOf(dic);
  const std::string guide_image = ImageOf(guide);
  const std::string image = dic_image + guide_image;
  for (bool seekable : {true, false}) {
    ByteStream input(reinterpret_cast<const std::uint8_t *>(image.data()),
                     image.size(), seekable);
    Dictionary read_dic;
    Guide read_guide;
    FUZZ_CHECK(read_dic.Read(input.stream()));
    FUZZ_CHECK(read_guide.Read(input.stream()));
    FUZZ_CHECK(ImageOf(read_dic) == dic_image);
    FUZZ_CHECK(ImageOf(read_guide) == guide_image);
    if (seekable) {
      CheckEnumeration(read_dic, read_guide, model);
    }
  }
}

std::vector<std::string> SplitLines(const std::uint8_t *data, SizeType size) {
  std::vector<std::string> lines;
  const char *begin = reinterpret_cast<const char *>(data);
  const char *end = begin + size;
  while (begin != end) {
    const char *newline = std::find(begin, end, '\n');
    lines.emplace_back(begin, newline);
    begin = newline == end ? end : newline + 1;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const Options options = ReadOptions(data[0]);
  const std::vector<std::string> lines = SplitLines(data + 1, size - 1);

  ZarvoBuilder builder(options.hash_table_size);
  const Model model = InsertLines(lines, options, &builder);
  Zarvo zarvo;
  FUZZ_CHECK(builder.Finish(&zarvo));
  FUZZ_CHECK(KeysOfZarvo(zarvo) ==
             std::vector<Entry>(model.begin(), model.end()));

  Dictionary dic;
  BaseType num_of_unused_units = 0;
  FUZZ_CHECK(DictionaryBuilder::Build(zarvo, &dic, &num_of_unused_units));
  FUZZ_CHECK(dic.size() != 0 &&
             dic.size() % DictionaryBuilder::BLOCK_SIZE == 0);
  FUZZ_CHECK(num_of_unused_units < dic.size());

  Guide guide;
  FUZZ_CHECK(GuideBuilder::Build(zarvo, dic, &guide));
  FUZZ_CHECK(guide.size() == (model.empty() ? 0 : dic.size()));

  // A finished builder starts afresh: the same keys make the same array.
  if (options.twice) {
    FUZZ_CHECK(InsertLines(lines, options, &builder) == model);
    Zarvo again;
    FUZZ_CHECK(builder.Finish(&again));
    Dictionary dic_again;
    FUZZ_CHECK(DictionaryBuilder::Build(again, &dic_again));
    FUZZ_CHECK(ImageOf(dic_again) == ImageOf(dic));
  }

  CheckLookups(dic, model);
  CheckEnumeration(dic, guide, model);
  CheckPrefixEnumeration(dic, guide, model);
  CheckRoundTrip(dic, guide, model);
  return 0;
}
