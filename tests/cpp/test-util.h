// Helpers shared by the core tests: building key sets, images as byte
// strings, hand-made images, a stream that cannot seek, and a bounded walk
// of the completer.
#ifndef ZARVO_TESTS_CPP_TEST_UTIL_H
#define ZARVO_TESTS_CPP_TEST_UTIL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "completer.h"
#include "dictionary-builder.h"
#include "guide-builder.h"
#include "zarvo-builder.h"

namespace zarvo_test {

using zarvodic::BaseType;
using zarvodic::BaseUnit;
using zarvodic::Completer;
using zarvodic::Dictionary;
using zarvodic::DictionaryBuilder;
using zarvodic::DictionaryUnit;
using zarvodic::Guide;
using zarvodic::GuideBuilder;
using zarvodic::GuideUnit;
using zarvodic::ObjectPool;
using zarvodic::SizeType;
using zarvodic::UCharType;
using zarvodic::ValueType;
using zarvodic::Zarvo;
using zarvodic::ZarvoBuilder;

using Entry = std::pair<std::string, ValueType>;
using Entries = std::vector<Entry>;
// Keys in the core's order: std::string compares bytes as unsigned.
using Model = std::map<std::string, ValueType>;

constexpr SizeType DEFAULT_TABLE_SIZE =
    ZarvoBuilder::DEFAULT_INITIAL_HASH_TABLE_SIZE;

// Entries in byte order, one a key, as the builders take them: the
// builder keeps the last value of a repeated key, so one is kept.
inline Entries SortedByKey(Entries entries) {
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const Entry &a, const Entry &b) {
                              return a.first == b.first;
                            }),
                entries.end());
  return entries;
}

inline Entries ToEntries(const Model &model) {
  return Entries(model.begin(), model.end());
}

// Inserts the entries in the given order; false as soon as one is refused.
inline bool BuildZarvo(const Entries &entries, Zarvo *zarvo,
                       SizeType table_size = DEFAULT_TABLE_SIZE) {
  ZarvoBuilder builder(table_size);
  for (const Entry &entry : entries) {
    if (!builder.Insert(entry.first.data(), entry.first.size(),
                        entry.second)) {
      return false;
    }
  }
  return builder.Finish(zarvo);
}

// The automaton, dictionary and guide of one key set.
struct KeySet {
  explicit KeySet(const Entries &entries,
                  SizeType table_size = DEFAULT_TABLE_SIZE)
      : ok(BuildZarvo(entries, &zarvo, table_size) &&
           DictionaryBuilder::Build(zarvo, &dic) &&
           GuideBuilder::Build(zarvo, dic, &guide)) {}

  Zarvo zarvo;
  Dictionary dic;
  Guide guide;
  bool ok;
};

// Names the instances of a parametrized test after their case's name.
struct CaseName {
  template <typename CASE>
  std::string operator()(const testing::TestParamInfo<CASE> &param) const {
    return param.param.name;
  }
};

// The node reached from the root by key, or size() + 1 when it cannot be
// followed (an index no test mistakes for a node).
inline BaseType NodeOf(const Dictionary &dic, const std::string &key) {
  BaseType index = dic.root();
  if (!dic.Follow(key.data(), key.size(), &index)) {
    return static_cast<BaseType>(dic.size() + 1);
  }
  return index;
}

// One transition of a finished automaton, with its raw word.
struct Transition {
  UCharType label;
  BaseType word;
  bool merging;
  bool operator==(const Transition &other) const {
    return label == other.label && word == other.word &&
           merging == other.merging;
  }
};

inline std::ostream &operator<<(std::ostream &os, const Transition &t) {
  return os << "{label " << static_cast<int>(t.label) << ", word " << t.word
            << (t.merging ? ", merging}" : "}");
}

// Every transition of zarvo. The raw words are read by lending the base
// pool out for a moment; zarvo is unchanged afterwards.
inline std::vector<Transition> TransitionsOf(Zarvo *zarvo) {
  ObjectPool<BaseUnit> bases;
  zarvo->SwapBasePool(&bases);
  std::vector<Transition> transitions;
  for (SizeType i = 0; i < bases.size(); ++i) {
    const BaseType index = static_cast<BaseType>(i);
    transitions.push_back(
        {zarvo->label(index), bases[i].base(), zarvo->is_merging(index)});
  }
  zarvo->SwapBasePool(&bases);
  return transitions;
}

// The image a structure writes.
template <typename STRUCTURE>
std::string ImageOf(const STRUCTURE &structure) {
  std::ostringstream output;
  EXPECT_TRUE(structure.Write(&output));
  return output.str();
}

// Reads an image from a seekable stream. Read then sizes the storage to
// the count exactly, so the sanitizers see any access past the units.
template <typename STRUCTURE>
bool LoadImage(const std::string &image, STRUCTURE *structure) {
  std::istringstream input(image);
  return structure->Read(&input);
}

// An image made of a count and the given units in machine byte order.
template <typename UNIT_TYPE>
std::string ImageFromUnits(const std::vector<UNIT_TYPE> &units) {
  const BaseType count = static_cast<BaseType>(units.size());
  std::string image(reinterpret_cast<const char *>(&count), sizeof(count));
  if (!units.empty()) {
    image.append(reinterpret_cast<const char *>(units.data()),
                 units.size() * sizeof(UNIT_TYPE));
  }
  return image;
}

inline std::vector<BaseType> WordsOf(const Dictionary &dic) {
  std::vector<BaseType> words;
  for (SizeType i = 0; i < dic.size(); ++i) {
    words.push_back(dic.units()[i].base());
  }
  return words;
}

inline std::vector<GuideUnit> EntriesOf(const Guide &guide) {
  return std::vector<GuideUnit>(guide.units(), guide.units() + guide.size());
}

inline GuideUnit MakeGuideUnit(UCharType child, UCharType sibling) {
  GuideUnit unit;
  unit.set_child(child);
  unit.set_sibling(sibling);
  return unit;
}

// A node unit with a short relative offset.
inline BaseType NodeWord(UCharType label, BaseType offset, bool has_leaf) {
  return (offset << 10) | (has_leaf ? DictionaryUnit::HAS_LEAF_BIT : 0) |
         label;
}

inline BaseType LeafWord(ValueType value) {
  return DictionaryUnit::IS_LEAF_BIT | static_cast<BaseType>(value);
}

inline std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) {
    s.push_back(static_cast<char>(b));
  }
  return s;
}

// A stream buffer that hands out a string a few bytes at a time and, like
// a pipe, cannot seek or tell its position.
class UnseekableBuf : public std::streambuf {
 public:
  explicit UnseekableBuf(std::string bytes, SizeType piece = 7)
      : bytes_(std::move(bytes)), pos_(0), piece_(piece) {}

  SizeType consumed() const {
    return pos_ - static_cast<SizeType>(egptr() - gptr());
  }

 protected:
  int_type underflow() override {
    if (pos_ == bytes_.size()) {
      return traits_type::eof();
    }
    const SizeType n = std::min(piece_, bytes_.size() - pos_);
    char *begin = &bytes_[pos_];
    setg(begin, begin, begin + n);
    pos_ += n;
    return traits_type::to_int_type(*begin);
  }

 private:
  std::string bytes_;
  SizeType pos_;
  SizeType piece_;
};

// Compares a dictionary with the automaton it was built from, node by
// node: a label can be followed exactly when the node's state has a
// transition with it (never into a filler, never with label 0), and a node
// has a value exactly when its state has an end of key, with that key's
// value. Each dictionary node is checked once; the automaton must hold at
// least one key.
inline void ExpectMatchesAutomaton(const Zarvo &zarvo, const Dictionary &dic) {
  ASSERT_GT(zarvo.size(), 1u);
  std::vector<bool> visited(dic.size(), false);
  // (automaton transition into the node, dictionary node)
  std::vector<std::pair<BaseType, BaseType> > stack = {
      {zarvo.root(), dic.root()}};
  visited[dic.root()] = true;
  while (!stack.empty()) {
    const BaseType z = stack.back().first;
    const BaseType d = stack.back().second;
    stack.pop_back();

    std::vector<BaseType> transition_of_label(256, 0);
    const BaseType first = zarvo.child(z);
    for (BaseType t = first; t != 0; t = zarvo.sibling(t)) {
      transition_of_label[zarvo.label(t)] = t;
    }
    const bool has_end = zarvo.is_leaf(first);
    ASSERT_EQ(has_end, dic.has_value(d)) << "node " << d;
    if (has_end) {
      EXPECT_EQ(zarvo.value(first), dic.value(d)) << "node " << d;
    }
    for (int label = 0; label < 256; ++label) {
      BaseType index = d;
      const bool followed = dic.Follow(static_cast<char>(label), &index);
      const BaseType t = label == 0 ? 0 : transition_of_label[label];
      ASSERT_EQ(t != 0, followed) << "node " << d << " label " << label;
      if (!followed) {
        EXPECT_EQ(d, index);
      } else if (!visited[index]) {
        visited[index] = true;
        stack.emplace_back(t, index);
      }
    }
  }
}

// An image and how many bytes Read takes from it (0: Read fails).
struct ReadCase {
  const char *name;
  std::string image;
  SizeType consumed;
};

// Reads image into a structure that holds previous_image, once from a
// seekable and once from an unseekable stream. A read that must succeed
// consumes exactly expected_consumed bytes and leaves the structure holding
// them; one that must fail (expected_consumed 0) leaves it as it was.
template <typename STRUCTURE>
void ExpectRead(const std::string &image, SizeType expected_consumed,
                const std::string &previous_image) {
  for (bool seekable : {true, false}) {
    SCOPED_TRACE(seekable ? "seekable stream" : "unseekable stream");
    STRUCTURE structure;
    ASSERT_TRUE(LoadImage(previous_image, &structure));
    bool ok = false;
    SizeType consumed = 0;
    if (seekable) {
      std::istringstream input(image);
      ok = structure.Read(&input);
      consumed = ok ? static_cast<SizeType>(input.tellg()) : 0;
    } else {
      UnseekableBuf buf(image);
      std::istream input(&buf);
      ok = structure.Read(&input);
      consumed = buf.consumed();
    }
    ASSERT_EQ(expected_consumed != 0, ok);
    if (ok) {
      EXPECT_EQ(expected_consumed, consumed);
      EXPECT_EQ(image.substr(0, expected_consumed), ImageOf(structure));
    } else {
      EXPECT_EQ(previous_image, ImageOf(structure));
    }
  }
}

// What one walk of the completer produced.
struct Walk {
  Entries entries;
  // False when the walk was cut off: after max_calls calls of Next(), or
  // once the keys collected hold more than 256 MiB.
  bool finished = false;
};

// Starts a completer at index with prefix and collects what Next() yields,
// calling it at most max_calls times. Checks on the way that key() ends
// in a 0 byte, and at the end that an exhausted completer stays so.
inline Walk Enumerate(const Dictionary &dic, const Guide &guide,
                      BaseType index, const std::string &prefix,
                      SizeType max_calls = SizeType(1) << 20) {
  const SizeType MAX_BYTES = SizeType(1) << 28;
  Walk walk;
  Completer completer(dic, guide);
  completer.Start(index, prefix.data(), prefix.size());
  SizeType bytes = 0;
  for (SizeType calls = 0; calls < max_calls && bytes <= MAX_BYTES; ++calls) {
    if (!completer.Next()) {
      walk.finished = true;
      EXPECT_FALSE(completer.Next());
      return walk;
    }
    EXPECT_EQ('\0', completer.key()[completer.length()]);
    walk.entries.emplace_back(std::string(completer.key(), completer.length()),
                              completer.value());
    bytes += completer.length();
  }
  return walk;
}

// The model's entries whose keys start with prefix, in order.
inline Entries ModelBelow(const Model &model, const std::string &prefix) {
  Entries entries;
  for (auto it = model.lower_bound(prefix);
       it != model.end() && it->first.compare(0, prefix.size(), prefix) == 0;
       ++it) {
    entries.push_back(*it);
  }
  return entries;
}

// Whether keys strictly ascend (so none comes twice).
inline bool StrictlyAscending(const Entries &entries) {
  for (SizeType i = 1; i < entries.size(); ++i) {
    if (!(entries[i - 1].first < entries[i].first)) {
      return false;
    }
  }
  return true;
}

}  // namespace zarvo_test

#endif  // ZARVO_TESTS_CPP_TEST_UTIL_H
