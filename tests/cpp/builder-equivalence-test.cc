// The builders against plain versions of themselves: the automaton builder
// with its bucketed table of states, skipped lookups, states waiting
// outside the table and its cache of merged states must lay out exactly
// the automaton that a builder probing one linear table for every state
// lays out, whatever the initial table size and however often the table
// grows. Seeded key sets of several shapes, URL-like paths among
// them, with values that merge and values that do not.
#include <random>
#include <string>
#include <vector>

#include "reference-zarvo-builder.h"
#include "test-util.h"

namespace {

using namespace zarvo_test;

template <typename BUILDER>
bool BuildWith(const Entries &entries, SizeType table_size, Zarvo *zarvo) {
  BUILDER builder(table_size);
  for (const Entry &entry : entries) {
    if (!builder.Insert(entry.first.data(), entry.first.size(),
                        entry.second)) {
      return false;
    }
  }
  return builder.Finish(zarvo);
}

template <typename BUILDER = ZarvoBuilder>
void ExpectSameAutomaton(const Entries &entries, SizeType table_size) {
  Zarvo expected;
  ASSERT_TRUE(BuildWith<ReferenceZarvoBuilder>(entries, 256, &expected));
  Zarvo zarvo;
  ASSERT_TRUE(BuildWith<BUILDER>(entries, table_size, &zarvo));
  EXPECT_EQ(TransitionsOf(&expected), TransitionsOf(&zarvo))
      << "table size " << table_size;
  EXPECT_EQ(expected.num_of_states(), zarvo.num_of_states());
  EXPECT_EQ(expected.num_of_merged_transitions(),
            zarvo.num_of_merged_transitions());
  EXPECT_EQ(expected.num_of_merged_states(), zarvo.num_of_merged_states());
  EXPECT_EQ(expected.num_of_merging_states(), zarvo.num_of_merging_states());

  // The double arrays and guides of both automata are the same images.
  Dictionary expected_dic;
  Dictionary dic;
  ASSERT_TRUE(DictionaryBuilder::Build(expected, &expected_dic));
  ASSERT_TRUE(DictionaryBuilder::Build(zarvo, &dic));
  EXPECT_EQ(ImageOf(expected_dic), ImageOf(dic));
}

// Paths of a few layouts over a small vocabulary: long shared prefixes,
// long unique tails, shared endings, so that chains of new states above
// merged ones are the common case.
Entries UrlPaths(unsigned seed, int count, int num_values) {
  std::mt19937 rng(seed);
  auto uniform = [&rng](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  };
  std::vector<std::string> words;
  const char *syllables[] = {"ba", "ke", "lo",       "mi", "nu", "st",
                             "ra", "ou", "\xc3\xa4", "x",  "th", "e"};
  for (int i = 0; i < 300; ++i) {
    std::string word;
    for (int j = uniform(1, 4); j > 0; --j) {
      word += syllables[uniform(0, 11)];
    }
    words.push_back(word);
  }
  auto word = [&]() { return words[static_cast<SizeType>(uniform(0, 299))]; };
  Entries entries;
  for (int i = 0; i < count; ++i) {
    std::string path;
    switch (uniform(0, 3)) {
      case 0:
        path = "/news/" + std::to_string(uniform(2004, 2024)) + "/" + word();
        for (int j = uniform(1, 5); j > 0; --j) {
          path += "-" + word();
        }
        break;
      case 1:
        path = "/shop/" + word() + "/" + word() + "-" +
               std::to_string(uniform(100, 999999));
        break;
      case 2:
        path = "/users/" + word() + std::to_string(uniform(1, 9999)) +
               (uniform(0, 1) ? "/posts" : "/about");
        break;
      default:
        path =
            "/docs/v" + std::to_string(uniform(1, 9)) + "/" + word() + ".html";
    }
    entries.emplace_back(path, num_values ? uniform(0, num_values - 1) : 0);
  }
  return SortedByKey(entries);
}

Entries RandomBytes(unsigned seed, int count, int max_length) {
  std::mt19937 rng(seed);
  Entries entries;
  for (int i = 0; i < count; ++i) {
    std::string key;
    const int length = std::uniform_int_distribution<int>(1, max_length)(rng);
    for (int j = 0; j < length; ++j) {
      // Few labels, every one of them from 1 to 255 now and then.
      key.push_back(static_cast<char>(
          std::uniform_int_distribution<int>(0, 9)(rng) == 0
              ? std::uniform_int_distribution<int>(1, 255)(rng)
              : 'a' + std::uniform_int_distribution<int>(0, 3)(rng)));
    }
    entries.emplace_back(key, std::uniform_int_distribution<int>(0, 2)(rng));
  }
  return SortedByKey(entries);
}

TEST(BuilderEquivalenceTest, UrlPathsKeysAlone) {
  const Entries entries = UrlPaths(1, 60000, 0);
  for (SizeType table_size : {SizeType(0), SizeType(256), SizeType(1) << 22}) {
    ExpectSameAutomaton(entries, table_size);
  }
}

TEST(BuilderEquivalenceTest, UrlPathsWithValues) {
  for (int num_values : {2, 1000}) {
    ExpectSameAutomaton(UrlPaths(2, 30000, num_values), 256);
  }
}

TEST(BuilderEquivalenceTest, RandomBytesOfManyLengths) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    const Entries entries = RandomBytes(seed, 3000 * seed, 4 + 8 * seed);
    ExpectSameAutomaton(entries, 1);
    ExpectSameAutomaton(entries, 256);
  }
}

// Two bits of each transition's label as its mix: states collide in the
// table and in the cache of merged states by the thousand, so only exact
// comparisons keep unequal states apart.
struct WeakMix {
  static BaseType Mix(BaseType key) { return ((key >> 24) & 3) * 0x01010101U; }
};

TEST(BuilderEquivalenceTest, CollidingHashesMergeOnlyEqualStates) {
  using WeakBuilder = BasicZarvoBuilder<WeakMix>;
  ExpectSameAutomaton<WeakBuilder>(UrlPaths(3, 2000, 0), 256);
  ExpectSameAutomaton<WeakBuilder>(UrlPaths(4, 1500, 3), 1);
  ExpectSameAutomaton<WeakBuilder>(RandomBytes(5, 2000, 12), 0);
}

TEST(BuilderEquivalenceTest, LongChainsInTinyTables) {
  // Keys much longer than the table has slots: one key fixes more new
  // states than the first table holds.
  Entries entries;
  for (int i = 0; i < 200; ++i) {
    entries.emplace_back(std::string(static_cast<SizeType>(100 + i * 7),
                                     static_cast<char>('a' + i % 26)) +
                             std::to_string(i),
                         i % 3);
  }
  entries = SortedByKey(entries);
  for (SizeType table_size :
       {SizeType(0), SizeType(1), SizeType(12), SizeType(13), SizeType(256)}) {
    ExpectSameAutomaton(entries, table_size);
  }
}

}  // namespace
