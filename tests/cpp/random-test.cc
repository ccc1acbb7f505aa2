// Differential test against a std::map model: random sorted key sets of
// several shapes are built, and every query of the core is compared with
// the model. Seeded, so every run checks the same sets.
#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "test-util.h"

namespace {

using namespace zarvo_test;

// Each Shape is the recipe for one run of the parametrized test, which draws its models, builds a
// KeySet from each and hands both to the check methods. One generator feeds the key sets as well
// as the samples taken in the checks, so they must run in a fixed order to be repeatable. Each set
// is then saved, reloaded and rebuilt with other table sizes, and the results must be identical.
// Maxima gathered over all sets are tested last, to show that the shape reached the cases it is
// meant for.
struct Shape {
  const char *name;
  unsigned seed;
  int num_sets;
  int min_keys;
  int max_keys;
  std::string alphabet;  // empty: every byte 1 ... 255
  int max_length;        // of an ordinary key
  // Drawn only after the prefix_percent draw has failed: for long_keys, with 50 and 60, about 0.5
  // * 0.6 = 30% of the draws are fresh long keys once an earlier key exists.
  int long_percent;      // keys of 50 ... 300 bytes
  int prefix_percent;    // keys made from an earlier key, cut or extended
  int num_values;        // values drawn from this many; 0: any value
  // Whether some set of the shape must pass 16 blocks and 192 states.
  bool needs_large_sets;
};

class RandomKeySetTest : public testing::TestWithParam<Shape> {
 protected:
  // Shared by generation and checks: adding or removing a single draw in a check changes every
  // later set of the shape.
  std::mt19937 rng_;

  int Uniform(int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng_);
  }
  bool Percent(int percent) { return Uniform(0, 99) < percent; }

  char RandomByte(const std::string &alphabet) {
    if (alphabet.empty()) {
      // Zero is left out because keys are also passed as c_str(), where a zero byte would cut them
      // short.
      return static_cast<char>(Uniform(1, 255));
    }
    return alphabet[static_cast<SizeType>(
        Uniform(0, static_cast<int>(alphabet.size()) - 1))];
  }

  std::string RandomString(const Shape &shape, int length) {
    std::string s;
    for (int i = 0; i < length; ++i) {
      s.push_back(RandomByte(shape.alphabet));
    }
    return s;
  }

  // Never returns an empty string, as each length drawn is at least 1. A cut may keep the whole
  // base and so repeat an earlier key; RandomModel discards such repeats. Extensions can build on
  // one another, so a key may grow past max_length.
  std::string RandomKey(const Shape &shape,
                        const std::vector<std::string> &earlier) {
    if (!earlier.empty() && Percent(shape.prefix_percent)) {
      const std::string &base = earlier[static_cast<SizeType>(
          Uniform(0, static_cast<int>(earlier.size()) - 1))];
      if (Percent(50)) {
        return base.substr(0, static_cast<SizeType>(
                                  Uniform(1, static_cast<int>(base.size()))));
      }
      return base + RandomString(shape, Uniform(1, 4));
    }
    if (Percent(shape.long_percent)) {
      return RandomString(shape, Uniform(50, 300));
    }
    return RandomString(shape, Uniform(1, shape.max_length));
  }

  Model RandomModel(const Shape &shape) {
    std::vector<ValueType> values;
    // A small pool makes many keys end in the same value, which lets their equal endings merge
    // into shared states. With num_values 0 the pool stays empty and each key draws its own value
    // below.
    for (int i = 0; i < shape.num_values; ++i) {
      values.push_back(static_cast<ValueType>(
          std::uniform_int_distribution<BaseType>(0, INT32_MAX)(rng_)));
    }
    const int num_keys = Uniform(shape.min_keys, shape.max_keys);
    Model model;
    std::vector<std::string> earlier;
    // The attempt limit ends the loop when repeats keep coming, so a model may hold fewer than
    // num_keys keys. With min_keys at least 1 the first attempt always adds a key, and
    // ExpectMatchesAutomaton needs that one key.
    for (int attempt = 0;
         static_cast<int>(model.size()) < num_keys && attempt < 20 * num_keys;
         ++attempt) {
      const std::string key = RandomKey(shape, earlier);
      ValueType value = 0;
      if (values.empty()) {
        value = static_cast<ValueType>(
            std::uniform_int_distribution<BaseType>(0, INT32_MAX)(rng_));
      } else {
        value = values[static_cast<SizeType>(
            Uniform(0, static_cast<int>(values.size()) - 1))];
      }
      // A repeated key keeps its first value and is not listed again in earlier, so each key is
      // equally likely to be picked as a base.
      if (model.emplace(key, value).second) {
        earlier.push_back(key);
      }
    }
    return model;
  }

  // Every prefix of every key (the keys included), or a random sample of
  // at most limit of them.
  std::vector<std::string> Prefixes(const Model &model, SizeType limit) {
    std::set<std::string> all;
    for (const auto &entry : model) {
      for (SizeType n = 1; n <= entry.first.size(); ++n) {
        all.insert(entry.first.substr(0, n));
      }
    }
    std::vector<std::string> prefixes(all.begin(), all.end());
    if (prefixes.size() > limit) {
      // Shuffling before the cut spreads the sample over the whole key range; cutting the sorted
      // list would test only the lowest prefixes.
      std::shuffle(prefixes.begin(), prefixes.end(), rng_);
      prefixes.resize(limit);
    }
    return prefixes;
  }

  // A failed ASSERT leaves only this method, not the test; the caller notices through
  // HasFailure().
  void CheckLookups(const Shape &shape, const Model &model,
                    const Dictionary &dic) {
    for (const auto &entry : model) {
      const std::string &key = entry.first;
      ASSERT_TRUE(dic.Contains(key.data(), key.size())) << key;
      ASSERT_EQ(entry.second, dic.Find(key.c_str())) << key;
      BaseType index = dic.root();
      ASSERT_TRUE(dic.Follow(key.data(), key.size(), &index)) << key;
      ASSERT_TRUE(dic.has_value(index)) << key;
      ASSERT_EQ(entry.second, dic.value(index)) << key;
    }

    std::vector<std::string> others;
    for (int i = 0; i < 200; ++i) {
      others.push_back(RandomString(shape, Uniform(1, shape.max_length + 1)));
    }
    int n = 0;
    for (auto it = model.begin(); it != model.end() && n < 200; ++it, ++n) {
      // Near misses, one byte longer or shorter than a real key, leave the dictionary at the last
      // step, where random strings seldom get.
      others.push_back(it->first + RandomByte(shape.alphabet));
      others.push_back(it->first.substr(0, it->first.size() - 1));
    }
    for (const std::string &other : others) {
      // Cutting a one-byte key gives an empty string, and any candidate may happen to be a key, so
      // both are skipped.
      if (other.empty() || model.count(other) != 0) {
        continue;
      }
      EXPECT_FALSE(dic.Contains(other.data(), other.size())) << other;
      EXPECT_EQ(-1, dic.Find(other.c_str())) << other;
      BaseType index = dic.root();
      // Following a missing key may rightly succeed: with only "ab" stored, "a" reaches a node,
      // but that node must hold no value.
      if (dic.Follow(other.data(), other.size(), &index)) {
        EXPECT_FALSE(dic.has_value(index)) << other;
      }
    }
  }

  void CheckCompletions(const Model &model, const Dictionary &dic,
                        const Guide &guide) {
    const Walk all = Enumerate(dic, guide, dic.root(), "");
    ASSERT_TRUE(all.finished);
    ASSERT_EQ(ToEntries(model), all.entries);
    for (const std::string &prefix : Prefixes(model, 300)) {
      const BaseType index = NodeOf(dic, prefix);
      // NodeOf returns size() + 1 for a path that cannot be followed, so this catches a lost
      // prefix before the walk starts from a bad index.
      ASSERT_LT(index, dic.size()) << prefix;
      const Walk walk = Enumerate(dic, guide, index, prefix);
      ASSERT_TRUE(walk.finished) << prefix;
      // Compares order as well as content: the completer must yield keys in the map's unsigned
      // byte order.
      ASSERT_EQ(ModelBelow(model, prefix), walk.entries) << prefix;
    }
  }
};

TEST_P(RandomKeySetTest, CoreAgreesWithModel) {
  const Shape &shape = GetParam();
  rng_.seed(shape.seed);
  SizeType largest_dictionary = 0;
  SizeType most_states = 0;
  SizeType most_merging_states = 0;

  for (int set_index = 0; set_index < shape.num_sets; ++set_index) {
    SCOPED_TRACE("set " + std::to_string(set_index));
    const Model model = RandomModel(shape);
    const Entries entries = ToEntries(model);
    KeySet set(entries);
    ASSERT_TRUE(set.ok);
    largest_dictionary = std::max(largest_dictionary, set.dic.size());
    most_states = std::max(most_states, set.zarvo.num_of_states());
    most_merging_states =
        std::max(most_merging_states, set.zarvo.num_of_merging_states());

    ExpectMatchesAutomaton(set.zarvo, set.dic);
    CheckLookups(shape, model, set.dic);
    CheckCompletions(model, set.dic, set.guide);

    // Saved and loaded, both images come back byte for byte.
    const std::string dic_image = ImageOf(set.dic);
    const std::string guide_image = ImageOf(set.guide);
    Dictionary dic_copy;
    Guide guide_copy;
    ASSERT_TRUE(LoadImage(dic_image, &dic_copy));
    ASSERT_TRUE(LoadImage(guide_image, &guide_copy));
    EXPECT_EQ(dic_image, ImageOf(dic_copy));
    EXPECT_EQ(guide_image, ImageOf(guide_copy));
    EXPECT_EQ(entries, Enumerate(dic_copy, guide_copy, 0, "").entries);

    // The initial hash table size changes nothing.
    const std::vector<Transition> transitions = TransitionsOf(&set.zarvo);
    // The two sizes lie far apart, so a layout that depended on slot positions or on table growth
    // would show up as a difference here.
    for (SizeType table_size : {SizeType(1), SizeType(1) << 16}) {
      KeySet other(entries, table_size);
      ASSERT_TRUE(other.ok);
      EXPECT_EQ(transitions, TransitionsOf(&other.zarvo)) << table_size;
      EXPECT_EQ(dic_image, ImageOf(other.dic)) << table_size;
      EXPECT_EQ(guide_image, ImageOf(other.guide)) << table_size;
    }
    // Stops at the first bad set, since EXPECT failures and those inside the check methods do not
    // end this loop by themselves.
    if (HasFailure()) {
      return;
    }
  }

  if (shape.needs_large_sets) {
    EXPECT_GT(largest_dictionary, SizeType(DictionaryBuilder::UNFIXED_SIZE));
    EXPECT_GT(most_states, 192u);
  }
  // Shapes with unrestricted values are exempt: endings merge only if their values agree too,
  // which is unlikely when each is drawn from the full range.
  if (shape.num_values != 0) {
    EXPECT_GT(most_merging_states, 0u);
  }
}

// Both ends of the allowed range, plus 0x7f and 0x80, where a signed char turns negative and a
// signed comparison would misorder keys.
const std::string EDGE_BYTES = "\x01\x02\x7f\x80\xfe\xff";

// CaseName turns the first field into the test's name, so it must be unique and hold only letters,
// digits and underscores. The other fields are positional, in the order Shape declares them.
INSTANTIATE_TEST_SUITE_P(
    Shapes, RandomKeySetTest,
    testing::Values(
        Shape{"tiny_sets_of_three_letters", 11, 400, 1, 8, "abc", 4, 0, 30, 2,
              false},
        Shape{"small_sets_of_any_bytes", 12, 150, 1, 40, "", 6, 0, 30, 0,
              false},
        Shape{"edge_bytes", 13, 100, 1, 30, EDGE_BYTES, 5, 0, 30, 3, false},
        Shape{"long_keys", 14, 15, 10, 60, "ab", 8, 60, 50, 2, false},
        Shape{"shared_suffixes", 15, 4, 1500, 2500, "abcdefgh", 10, 0, 20, 3,
              true},
        Shape{"large_sets_of_any_bytes", 16, 3, 2000, 3000, "", 12, 5, 20, 0,
              true}),
    CaseName());

}  // namespace
