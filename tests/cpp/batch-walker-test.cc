// The interleaved walks of many keys (BatchWalker, and EndNodeWalker
// under ContainsMany and FindMany) agree with the single lookups on
// random key sets, for every lane count, with skipped keys, early stops,
// empty keys, keys of every length and past the length EndNodeWalker
// sorts, and empty or damaged arrays.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "batch-walker.h"
#include "test-util.h"

namespace {

using namespace zarvo_test;
using zarvodic::BatchWalker;
using zarvodic::CharType;
using zarvodic::EndNodeWalker;

constexpr SizeType kMaxSorted = EndNodeWalker<>::kMaxLength;

// Keys of a small alphabet, so that queries share prefixes with the stored
// keys and end inside them, past them and beside them.
std::string RandomKey(std::mt19937 *random, std::size_t max_length) {
  std::uniform_int_distribution<std::size_t> length(0, max_length);
  std::uniform_int_distribution<int> byte(0, 5);
  std::string key(length(*random), 'a');
  for (char &c : key) {
    const int b = byte(*random);
    c = b == 5 ? static_cast<char>(0xC3) : static_cast<char>('a' + b);
  }
  return key;
}

struct Queries {
  std::vector<std::string> keys;
  // Keys that the key source skips, as a column's nulls.
  std::vector<bool> skipped;

  bool operator()(std::size_t i, const CharType **data,
                  SizeType *length) const {
    if (skipped[i]) {
      return false;
    }
    *data = keys[i].data();
    *length = keys[i].size();
    return true;
  }
};

Queries RandomQueries(const Model &model, std::mt19937 *random,
                      std::size_t count) {
  Queries queries;
  std::vector<std::string> stored;
  for (const auto &entry : model) {
    stored.push_back(entry.first);
  }
  std::uniform_int_distribution<int> kind(0, 9);
  for (std::size_t i = 0; i < count; ++i) {
    const int k = kind(*random);
    std::string key = RandomKey(random, 12);
    if (k < 4 && !stored.empty()) {
      key = stored[(*random)() % stored.size()];
      if (k == 3) {
        key.resize(key.size() / 2);
      }
    }
    queries.keys.push_back(key);
    queries.skipped.push_back(k == 9);
  }
  return queries;
}

Model RandomModel(std::mt19937 *random, std::size_t count) {
  Model model;
  while (model.size() < count) {
    std::string key = RandomKey(random, 10);
    if (!key.empty()) {
      model[key] = static_cast<ValueType>((*random)() & 0x7FFFFFFF);
    }
  }
  return model;
}

// The end of every walk EndNodeWalker makes over keys [begin, end):
// once for each key not skipped, where Follow ends, and the root for a
// key not followed.
template <std::size_t LANES>
void ExpectEndsOfFollow(const Dictionary &dic, const Queries &queries,
                        std::size_t begin, std::size_t end) {
  struct Visitor {
    std::vector<int> ends;
    std::vector<bool> followed;
    std::vector<BaseType> index;
    void OnEnd(std::size_t i, bool f, BaseType x) {
      ++ends[i];
      followed[i] = f;
      index[i] = x;
    }
  };
  const std::size_t n = queries.keys.size();
  Visitor visitor{std::vector<int>(n), std::vector<bool>(n),
                  std::vector<BaseType>(n)};
  EndNodeWalker<LANES>::Run(dic, begin, end, queries, visitor);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string &key = queries.keys[i];
    SCOPED_TRACE(testing::Message()
                 << LANES << " lanes, key " << i << " '" << key << "'");
    if (i < begin || i >= end || queries.skipped[i]) {
      EXPECT_EQ(0, visitor.ends[i]);
      continue;
    }
    ASSERT_EQ(1, visitor.ends[i]);
    BaseType index = dic.root();
    const bool followed = dic.Follow(key.data(), key.size(), &index);
    EXPECT_EQ(followed, visitor.followed[i]);
    EXPECT_EQ(followed ? index : dic.root(), visitor.index[i]);
  }
}

template <std::size_t LANES>
void ExpectAgreesWithSingleLookups(const Dictionary &dic,
                                   const Queries &queries) {
  ExpectEndsOfFollow<LANES>(dic, queries, 0, queries.keys.size());
  const std::size_t n = queries.keys.size();
  std::vector<unsigned char> contained(n, 7);
  std::vector<ValueType> values(n, 7);
  zarvodic::ContainsMany<LANES>(dic, n, queries, contained.data());
  zarvodic::FindMany<LANES>(dic, n, queries, values.data());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string &key = queries.keys[i];
    SCOPED_TRACE(testing::Message() << "key " << i << " '" << key << "'");
    if (queries.skipped[i]) {
      EXPECT_EQ(7, contained[i]);
      EXPECT_EQ(7, values[i]);
      continue;
    }
    EXPECT_EQ(dic.Contains(key.data(), key.size()), contained[i] != 0);
    EXPECT_EQ(dic.Find(key.c_str()), values[i]);
  }
}

// Every lane count: alone, not a multiple of the vector width, one or two
// vectors, and many.
void ExpectAgreesAtEveryWidth(const Dictionary &dic, const Queries &queries) {
  ExpectAgreesWithSingleLookups<1>(dic, queries);
  ExpectAgreesWithSingleLookups<3>(dic, queries);
  ExpectAgreesWithSingleLookups<8>(dic, queries);
  ExpectAgreesWithSingleLookups<16>(dic, queries);
  ExpectAgreesWithSingleLookups<64>(dic, queries);
}

class BatchWalkerRandomTest : public testing::TestWithParam<unsigned> {};

TEST_P(BatchWalkerRandomTest, AnswersEqualSingleLookups) {
  std::mt19937 random(GetParam());
  const Model model = RandomModel(&random, 1 + GetParam() * 37 % 2000);
  KeySet set(ToEntries(model));
  ASSERT_TRUE(set.ok);
  const Queries queries = RandomQueries(model, &random, 3000);
  ExpectAgreesAtEveryWidth(set.dic, queries);
  // A range that starts and ends inside blocks and groups.
  ExpectEndsOfFollow<16>(set.dic, queries, 5, 2990);
  ExpectEndsOfFollow<3>(set.dic, queries, 700, 701);
}

// Stored keys of every length up to past the longest EndNodeWalker
// sorts, and queries of all lengths around them: the stored ones, their
// prefixes, and ones that leave them at a random byte. Groups then mix
// lengths, end at every round, and long keys take their own path.
Model LongKeyModel(std::mt19937 *random) {
  Model model;
  for (SizeType length = 1; length <= kMaxSorted + 6; ++length) {
    for (int copy = 0; copy < 3; ++copy) {
      std::string key = RandomKey(random, 0);
      while (key.size() < length) {
        key += RandomKey(random, 4);
      }
      key.resize(length);
      model[key] = static_cast<ValueType>(length * 3 + copy);
    }
  }
  return model;
}

TEST(BatchWalkerTest, KeysOfEveryLengthAgreeWithSingleLookups) {
  std::mt19937 random(7);
  const Model model = LongKeyModel(&random);
  KeySet set(ToEntries(model));
  ASSERT_TRUE(set.ok);
  Queries queries;
  for (const auto &entry : model) {
    for (SizeType cut = 0; cut <= entry.first.size(); cut += 5) {
      std::string key = entry.first.substr(0, cut);
      queries.keys.push_back(key);
      if (!key.empty()) {
        key[random() % key.size()] ^= 1;
      }
      queries.keys.push_back(key);
    }
    queries.keys.push_back(entry.first);
  }
  std::shuffle(queries.keys.begin(), queries.keys.end(), random);
  for (std::size_t i = 0; i < queries.keys.size(); ++i) {
    queries.skipped.push_back(i % 11 == 4);
  }
  ExpectAgreesAtEveryWidth(set.dic, queries);
}

// Many keys of each one length, so that whole groups share it: every
// width of the prefix the groups copy before their rounds, at every
// offset, with keys that differ first at any byte.
TEST(BatchWalkerTest, GroupsOfOneLengthAgreeWithSingleLookups) {
  std::mt19937 random(11);
  const Model model = LongKeyModel(&random);
  KeySet set(ToEntries(model));
  ASSERT_TRUE(set.ok);
  Queries queries;
  for (SizeType length = 1; length <= 70; ++length) {
    std::size_t added = 0;
    for (const auto &entry : model) {
      if (entry.first.size() < length || added == 48) {
        continue;
      }
      std::string key = entry.first.substr(0, length);
      if (added % 2 == 1) {
        key[random() % length] ^= 1;
      }
      queries.keys.push_back(key);
      ++added;
    }
  }
  std::shuffle(queries.keys.begin(), queries.keys.end(), random);
  queries.skipped.assign(queries.keys.size(), false);
  ExpectAgreesAtEveryWidth(set.dic, queries);
}

// Units from an image nobody checked, at random: every answer is still
// that of the single lookups (and, under the sanitizers, no read leaves
// the array).
TEST(BatchWalkerTest, RandomlyDamagedUnitsAnswerAsSingleLookups) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 random(seed);
    const Model model =
        seed % 2 ? RandomModel(&random, 300) : LongKeyModel(&random);
    KeySet set(ToEntries(model));
    ASSERT_TRUE(set.ok);
    std::vector<BaseType> words = WordsOf(set.dic);
    for (BaseType &word : words) {
      const unsigned roll = random() % 16;
      if (roll == 0) {
        word = random();
      } else if (roll == 1) {
        // An offset far past the end, the label kept.
        word = (word & 0x3FF) | (0x1FFFFFu << 10);
      } else if (roll == 2) {
        word ^= DictionaryUnit::EXTENSION_BIT;
      }
    }
    Dictionary dic;
    ASSERT_TRUE(LoadImage(ImageFromUnits(words), &dic));
    Queries queries = RandomQueries(model, &random, 1500);
    for (const auto &entry : model) {
      queries.keys.push_back(entry.first);
      queries.skipped.push_back(false);
    }
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    ExpectAgreesAtEveryWidth(dic, queries);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, BatchWalkerRandomTest,
                         testing::Range(1u, 13u));

TEST(BatchWalkerTest, EmptyArrayHoldsNothing) {
  Dictionary dic;
  Queries queries{{"", "a", "abc", std::string(kMaxSorted + 1, 'a')},
                  {false, false, false, false}};
  ExpectAgreesWithSingleLookups<4>(dic, queries);
  ExpectAgreesWithSingleLookups<16>(dic, queries);
}

// Units from an image nobody checked: offsets pointing past the end and a
// leaf outside the array answer as the single lookups do, never reading
// outside.
TEST(BatchWalkerTest, DamagedUnitsAnswerAsSingleLookups) {
  const std::vector<BaseType> words = {
      NodeWord(0, 1, false),  NodeWord('a', 0x1FFFFF, true), LeafWord(5),
      NodeWord('b', 2, true), NodeWord('c', 0x1FFF00, true),
  };
  Dictionary dic;
  ASSERT_TRUE(LoadImage(ImageFromUnits(words), &dic));
  Queries queries;
  for (const char *key : {"", "a", "ab", "b", "bc", "c", "ca", "e", "`"}) {
    queries.keys.push_back(key);
    queries.skipped.push_back(false);
  }
  ExpectAgreesWithSingleLookups<2>(dic, queries);
  ExpectAgreesWithSingleLookups<8>(dic, queries);
  ExpectAgreesWithSingleLookups<16>(dic, queries);
}

// OnNode sees every node of each key's path in order and can end a walk:
// here the stored prefixes of each key up to the first one, as a query of
// prefixes that wants one would.
TEST(BatchWalkerTest, VisitorSeesEveryNodeAndCanStop) {
  Model model = {{"a", 1}, {"ab", 2}, {"abcd", 3}, {"b", 4}};
  KeySet set(ToEntries(model));
  ASSERT_TRUE(set.ok);
  const Queries queries{{"abcde", "abx", "x", "b", ""},
                        {false, false, false, false, false}};
  struct Visitor {
    const Dictionary &dic;
    std::vector<std::vector<SizeType>> prefixes;
    std::vector<int> ends;
    bool stop_at_first;
    bool OnNode(std::size_t i, SizeType length, BaseType index) {
      if (dic.has_value(index)) {
        prefixes[i].push_back(length);
        return !stop_at_first;
      }
      return true;
    }
    void OnEnd(std::size_t i, bool, BaseType) { ++ends[i]; }
  };
  for (bool stop : {false, true}) {
    Visitor visitor{set.dic, std::vector<std::vector<SizeType>>(5),
                    std::vector<int>(5), stop};
    BatchWalker<2>::Run(set.dic, 0, 5, queries, visitor);
    using Lengths = std::vector<SizeType>;
    EXPECT_EQ((stop ? Lengths{1} : Lengths{1, 2, 4}), visitor.prefixes[0]);
    EXPECT_EQ((stop ? Lengths{1} : Lengths{1, 2}), visitor.prefixes[1]);
    EXPECT_EQ(Lengths{}, visitor.prefixes[2]);
    EXPECT_EQ(Lengths{1}, visitor.prefixes[3]);
    EXPECT_EQ(Lengths{}, visitor.prefixes[4]);
    EXPECT_EQ(std::vector<int>(5, 1), visitor.ends);
  }
}

}  // namespace
