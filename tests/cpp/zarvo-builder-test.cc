// The automaton builder: exact transition layouts, statistics, refused
// keys, and independence from the initial hash table size.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "test-util.h"

namespace {

using namespace zarvo_test;

// Builds automata from small key lists and compares their transitions and counters with
// written-out values or with a second build. Keys go in ascending byte order through Insert, and
// Finish moves the result into a Zarvo and resets the builder. Layout cases fix the exact
// encoding; the refusal cases check that a rejected key leaves no trace; the table tests check
// that the hash table's size affects nothing but the work done. Most comparisons go through
// TransitionsOf, so a change in the order in which states are laid out shows up as a failure even
// if the key set is right.
struct LayoutCase {
  const char *name;
  Entries entries;
  // In index order, with the root at 0. Each holds the label, the encoded base and whether the
  // state is merging, that is, reached by more than one transition.
  std::vector<Transition> transitions;
  SizeType states;
  SizeType merged_transitions;
  // In the cases below, states plus merged_states gives the nodes of a plain trie. For "ab" and
  // "b" these are the root, 'a', two 'b' and two ends, so 6: 4 + 2 when the ends are shared and 5
  // + 1 when they are not.
  SizeType merged_states;
  SizeType merging_states;
};

class ZarvoLayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(ZarvoLayoutTest, FinishLaysOutTransitionsAndCounters) {
  const LayoutCase &c = GetParam();
  Zarvo zarvo;
  ASSERT_TRUE(BuildZarvo(c.entries, &zarvo));
  EXPECT_EQ(c.transitions.size(), zarvo.size());
  EXPECT_EQ(c.transitions, TransitionsOf(&zarvo));
  EXPECT_EQ(c.states, zarvo.num_of_states());
  EXPECT_EQ(c.merged_transitions, zarvo.num_of_merged_transitions());
  EXPECT_EQ(c.merged_states, zarvo.num_of_merged_states());
  EXPECT_EQ(c.merging_states, zarvo.num_of_merging_states());
}

// The root carries this label, but 0xFF is also a valid key byte, so the label alone does not
// identify the root.
const UCharType ROOT = 0xFF;

// The base of a labelled transition is its child's index times 4, plus 2 on the first transition
// of a state and plus 1 if a sibling follows; the root has neither flag. So 11 is child 2 with
// both flags, and 12 is child 3 with none. Under label 0 the base is twice the value: 10 stands
// for 5 and 14 for 7.
INSTANTIATE_TEST_SUITE_P(
    Examples, ZarvoLayoutTest,
    testing::Values(
        LayoutCase{"no_keys", {}, {{ROOT, 0, false}}, 1, 0, 0, 0},
        // Root -> 2 ('a', child 1, is_state) -> 1 (end of key, value 5).
        LayoutCase{"a_5",
                   {{"a", 5}},
                   {{ROOT, 8, false}, {0, 10, false}, {'a', 6, false}},
                   3,
                   0,
                   0,
                   0},
        LayoutCase{"repeated_key_keeps_last_value",
                   {{"a", 5}, {"a", 7}},
                   {{ROOT, 8, false}, {0, 14, false}, {'a', 6, false}},
                   3,
                   0,
                   0,
                   0},
        // Both keys end in state 1, reached a second time through 'b'.
        LayoutCase{"ab_b_share_their_end",
                   {{"ab", 0}, {"b", 0}},
                   {{ROOT, 12, false},
                    {0, 0, true},
                    {'b', 6, false},
                    {'a', 11, false},
                    {'b', 4, false}},
                   4,
                   1,
                   2,
                   1},
        // Values 0 and 1 make the two ends differ, so nothing is shared.
        LayoutCase{"ab_b_with_different_values",
                   {{"ab", 0}, {"b", 1}},
                   {{ROOT, 16, false},
                    {0, 0, false},
                    {'b', 6, false},
                    {0, 2, false},
                    {'a', 11, false},
                    {'b', 12, false}},
                   5,
                   0,
                   1,
                   0}),
    CaseName());

TEST(ZarvoTest, AccessorsWalkTheAutomaton) {
  Zarvo zarvo;
  ASSERT_TRUE(BuildZarvo({{"ab", 0}, {"b", 0}}, &zarvo));
  EXPECT_EQ(0u, zarvo.root());
  EXPECT_EQ(ROOT, zarvo.label(zarvo.root()));
  // The indexes are those of the case ab_b_share_their_end: 3 and 4 are the root's children, 2 is
  // the 'b' after 'a', and 1 is the shared end.
  const BaseType a = zarvo.child(zarvo.root());
  ASSERT_EQ(3u, a);
  EXPECT_EQ('a', zarvo.label(a));
  EXPECT_EQ(4u, zarvo.sibling(a));
  // 0 means that there is no further sibling; it cannot be mistaken for an index, since the root
  // is nobody's sibling.
  EXPECT_EQ(0u, zarvo.sibling(4));
  EXPECT_EQ(2u, zarvo.child(a));
  EXPECT_EQ(1u, zarvo.child(2));
  EXPECT_EQ(1u, zarvo.child(4));
  EXPECT_TRUE(zarvo.is_leaf(1));
  EXPECT_FALSE(zarvo.is_leaf(2));
  EXPECT_EQ(0, zarvo.value(1));
  EXPECT_TRUE(zarvo.is_merging(1));
  EXPECT_FALSE(zarvo.is_merging(2));
}

TEST(ZarvoTest, ClearAndSwap) {
  Zarvo a;
  Zarvo b;
  ASSERT_TRUE(BuildZarvo({{"ab", 0}, {"b", 0}}, &a));
  const std::vector<Transition> transitions = TransitionsOf(&a);

  a.Swap(&b);
  // A Zarvo that was never built has size 0 and no states, unlike one finished without keys, which
  // holds the root.
  EXPECT_EQ(0u, a.size());
  EXPECT_EQ(0u, a.num_of_states());
  EXPECT_EQ(transitions, TransitionsOf(&b));
  EXPECT_EQ(4u, b.num_of_states());
  EXPECT_EQ(1u, b.num_of_merging_states());

  b.Clear();
  EXPECT_EQ(0u, b.size());
  EXPECT_EQ(0u, b.num_of_states());
  EXPECT_EQ(0u, b.num_of_merged_transitions());
  EXPECT_EQ(0u, b.num_of_merged_states());
  EXPECT_EQ(0u, b.num_of_merging_states());
}

TEST(ZarvoBuilderTest, FinishResetsTheBuilderAndReplacesTheTarget) {
  ZarvoBuilder builder;
  Zarvo first;
  ASSERT_TRUE(builder.Insert("ab", 2, 0));
  ASSERT_TRUE(builder.Insert("b", 1, 0));
  ASSERT_TRUE(builder.Finish(&first));
  EXPECT_EQ(0u, builder.size());
  // The root already counts as a state, so a reset builder reports 1 and not 0.
  EXPECT_EQ(1u, builder.num_of_states());

  // The reset builder accepts a key below the last one of the first set,
  // and its result replaces what the target held.
  ASSERT_TRUE(builder.Insert("a", 1, 5));
  ASSERT_TRUE(builder.Finish(&first));
  Zarvo expected;
  ASSERT_TRUE(BuildZarvo({{"a", 5}}, &expected));
  EXPECT_EQ(TransitionsOf(&expected), TransitionsOf(&first));
  // 3 states instead of the 4 of the first set, so the counters must be replaced along with the
  // transitions.
  EXPECT_EQ(expected.num_of_states(), first.num_of_states());
}

TEST(ZarvoBuilderTest, ClearDropsInsertedKeys) {
  ZarvoBuilder builder;
  ASSERT_TRUE(builder.Insert("x", 1, 1));
  builder.Clear();
  // "a" sorts below "x" and would be refused if Clear kept the last key.
  ASSERT_TRUE(builder.Insert("a", 1, 5));
  Zarvo zarvo;
  ASSERT_TRUE(builder.Finish(&zarvo));
  Zarvo expected;
  ASSERT_TRUE(BuildZarvo({{"a", 5}}, &expected));
  EXPECT_EQ(TransitionsOf(&expected), TransitionsOf(&zarvo));
}

TEST(ZarvoBuilderTest, StatisticsWhileBuilding) {
  ZarvoBuilder builder;
  EXPECT_EQ(0u, builder.size());
  EXPECT_EQ(0u, builder.num_of_transitions());
  ASSERT_TRUE(builder.Insert("ab", 2, 0));
  ASSERT_TRUE(builder.Insert("b", 1, 0));
  // "ab" is fixed up to the root's children: its end and the 'b' into it.
  EXPECT_EQ(3u, builder.size());
  EXPECT_EQ(2u, builder.num_of_transitions());
  EXPECT_EQ(3u, builder.num_of_states());
  // The root's children are still open, so the second way into the shared end is not yet recorded.
  // Once finished, the same keys give 1 merging state and 5 transitions including the root.
  EXPECT_EQ(0u, builder.num_of_merging_states());
}

TEST(ZarvoBuilderTest, ZeroTerminatedInsertMatchesExplicitLength) {
  ZarvoBuilder builder;
  // The 3 is the value and not a length: this overload reads up to the zero byte. Without a value,
  // as in the next call, the key gets 0.
  ASSERT_TRUE(builder.Insert("ab", 3));
  ASSERT_TRUE(builder.Insert("abc"));
  EXPECT_FALSE(builder.Insert(""));
  Zarvo zarvo;
  ASSERT_TRUE(builder.Finish(&zarvo));
  Zarvo expected;
  ASSERT_TRUE(BuildZarvo({{"ab", 3}, {"abc", 0}}, &expected));
  EXPECT_EQ(TransitionsOf(&expected), TransitionsOf(&zarvo));
}

// A refused key changes nothing: the builder goes on as if it had never
// been offered.
struct RefusalCase {
  const char *name;
  // Keys that must be accepted, in ascending order; the last of them is the one that the refused
  // key and the key after it are compared with.
  Entries before;
  Entry refused;
  Entry after;
};

class ZarvoRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(ZarvoRefusalTest, RefusedKeyLeavesBuilderUsable) {
  const RefusalCase &c = GetParam();
  ZarvoBuilder builder;
  for (const Entry &entry : c.before) {
    ASSERT_TRUE(
        builder.Insert(entry.first.data(), entry.first.size(), entry.second));
  }
  // Data and size are passed separately so that a key with a zero byte reaches the builder whole.
  EXPECT_FALSE(builder.Insert(c.refused.first.data(), c.refused.first.size(),
                              c.refused.second));
  // Still compared with the last accepted key.
  EXPECT_TRUE(builder.Insert(c.after.first.data(), c.after.first.size(),
                             c.after.second));
  Zarvo zarvo;
  ASSERT_TRUE(builder.Finish(&zarvo));

  // The reference is built by a builder that never saw the refused key, so any state or counter
  // left behind by the refusal shows as a difference.
  Entries accepted = c.before;
  accepted.push_back(c.after);
  Zarvo expected;
  ASSERT_TRUE(BuildZarvo(accepted, &expected));
  EXPECT_EQ(TransitionsOf(&expected), TransitionsOf(&zarvo));
  EXPECT_EQ(expected.num_of_states(), zarvo.num_of_states());
  EXPECT_EQ(expected.num_of_merging_states(), zarvo.num_of_merging_states());
}

// Each refused key breaks one rule: order, emptiness, a zero byte or a negative value. In
// negative_value, for example, "b" is in order after "a", so only the -1 can be the cause. The
// keys with a zero byte are given with their length, as a plain literal would stop at the zero.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ZarvoRefusalTest,
    testing::Values(
        RefusalCase{"smaller_key", {{"b", 0}}, {"a", 0}, {"c", 0}},
        RefusalCase{"proper_prefix", {{"ab", 0}}, {"a", 0}, {"c", 0}},
        RefusalCase{"smaller_after_shared_prefix",
                    {{"abc", 1}, {"abd", 2}},
                    {"abc", 3},
                    {"abe", 4}},
        // 0x80 sorts after 0x7F: bytes compare unsigned.
        RefusalCase{"bytes_compare_unsigned",
                    {{"\x7f", 0}, {"\x80", 0}},
                    {"\x7f\x01", 0},
                    {"\x90", 0}},
        RefusalCase{"empty_key", {{"a", 0}}, {"", 0}, {"c", 0}},
        RefusalCase{"empty_first_key", {}, {"", 0}, {"c", 0}},
        RefusalCase{
            "zero_byte", {{"a", 0}}, {std::string("b\0c", 3), 0}, {"c", 0}},
        RefusalCase{
            "zero_byte_first_key", {}, {std::string("\0", 1), 0}, {"c", 0}},
        RefusalCase{"negative_value", {{"a", 0}}, {"b", -1}, {"c", 0}},
        RefusalCase{
            "most_negative_value", {{"a", 0}}, {"b", INT32_MIN}, {"c", 0}}),
    CaseName());

TEST(ZarvoBuilderTest, LargestValueIsKept) {
  KeySet set({{"a", INT32_MAX}, {"b", 0}});
  ASSERT_TRUE(set.ok);
  // From the root to its first child 'a', and from there to the end that holds the value. Stored
  // as twice the value, INT32_MAX becomes 4294967294, which still fits 32 unsigned bits.
  EXPECT_EQ(INT32_MAX, set.zarvo.value(set.zarvo.child(set.zarvo.child(0))));
  EXPECT_EQ(INT32_MAX, set.dic.Find("a"));
  EXPECT_EQ(0, set.dic.Find("b"));
}

TEST(ZarvoBuilderTest, KeysWithByteFFAreStored) {
  const Entries entries = {
      {"a\xff", 1}, {"\xff", 2}, {"\xff\x01", 3}, {"\xff\xff", 4}};
  KeySet set(entries);
  ASSERT_TRUE(set.ok);
  EXPECT_EQ(ROOT, set.zarvo.label(set.zarvo.root()));
  for (const Entry &entry : entries) {
    EXPECT_EQ(entry.second, set.dic.Find(entry.first.c_str())) << entry.first;
  }
  // "a" is only a prefix of a stored key, and the next lookup runs one byte past the longest run
  // of ff; neither may be found.
  EXPECT_EQ(-1, set.dic.Find("a"));
  EXPECT_EQ(-1, set.dic.Find("\xff\xff\xff"));
  // The entries are listed in unsigned byte order, so the enumeration must put ff last at each
  // level.
  EXPECT_EQ(entries,
            Enumerate(set.dic, set.guide, set.dic.root(), "").entries);
}

// Keys k000, k001, ...: every third run of ten has value 0, so those runs
// share their states, while the other keys keep their own.
Entries NumberedKeys(int n) {
  Entries entries;
  for (int i = 0; i < n; ++i) {
    char key[16];
    std::snprintf(key, sizeof(key), "k%03d", i);
    // Key 12 is in run 1 and keeps the value 12; key 35 is in run 3 and gets 0. Distinct values
    // keep the ends apart, which raises the state count.
    entries.emplace_back(key, (i / 10) % 3 == 0 ? 0 : i);
  }
  return entries;
}

// Key sets whose state counts cross 192, where the default table of 256
// slots first doubles; the result must not depend on the table size.
class HashTableSizeTest : public testing::TestWithParam<int> {};

TEST_P(HashTableSizeTest, AutomatonDoesNotDependOnInitialTableSize) {
  const Entries entries = NumberedKeys(GetParam());
  Zarvo reference;
  // 65536 slots are far more than at most 327 short keys can fill, so the reference is built
  // without the table having to grow.
  ASSERT_TRUE(BuildZarvo(entries, &reference, SizeType(1) << 16));
  const std::vector<Transition> expected = TransitionsOf(&reference);
  // 0, 1 and 3 are not usable as they stand or are tiny, 256 is the default, and 1 << 20 leaves
  // the table nearly empty.
  for (SizeType table_size : {SizeType(0), SizeType(1), SizeType(3),
                              SizeType(256), SizeType(1) << 20}) {
    Zarvo zarvo;
    ASSERT_TRUE(BuildZarvo(entries, &zarvo, table_size));
    EXPECT_EQ(expected, TransitionsOf(&zarvo)) << "table size " << table_size;
    EXPECT_EQ(reference.num_of_states(), zarvo.num_of_states());
    EXPECT_EQ(reference.num_of_merged_transitions(),
              zarvo.num_of_merged_transitions());
    EXPECT_EQ(reference.num_of_merging_states(),
              zarvo.num_of_merging_states());
  }
}

// Gives 150, 153 and so on up to 327, as the end is excluded. The small step puts the doubling at
// different points of the key sequence.
INSTANTIATE_TEST_SUITE_P(AroundFirstDoubling, HashTableSizeTest,
                         testing::Range(150, 330, 3));

// The expected input size only sizes the table as it grows: too small,
// exact, far too large, or told midway, the automaton stays the same.
TEST(HashTableSizeTest, AutomatonDoesNotDependOnExpectedBytes) {
  Entries entries = NumberedKeys(5000);
  // Numbers above 999 have four digits, so "k1000" was added after "k999" but sorts before "k101";
  // the builder would refuse it unsorted.
  std::sort(entries.begin(), entries.end());
  Zarvo reference;
  ASSERT_TRUE(BuildZarvo(entries, &reference));
  const std::vector<Transition> expected = TransitionsOf(&reference);
  SizeType exact = 0;
  for (const Entry &entry : entries) {
    // One byte more than the key for each entry: 1000 keys count 5 and 4000 count 6, so exact is
    // 29000 and the hints tried are 1, 2900, 29000 and 29000000.
    exact += entry.first.size() + 1;
  }
  for (SizeType told : {SizeType(1), exact / 10, exact, exact * 1000}) {
    for (bool midway : {false, true}) {
      ZarvoBuilder builder;
      if (!midway) {
        builder.set_expected_bytes(told);
      }
      for (std::size_t i = 0; i < entries.size(); ++i) {
        // Told after 1666 of the 5000 keys, when the table already holds states that must still be
        // found afterwards.
        if (midway && i == entries.size() / 3) {
          builder.set_expected_bytes(told);
        }
        ASSERT_TRUE(builder.Insert(entries[i].first.data(),
                                   entries[i].first.size(),
                                   entries[i].second));
      }
      Zarvo zarvo;
      ASSERT_TRUE(builder.Finish(&zarvo));
      EXPECT_EQ(expected, TransitionsOf(&zarvo))
          << "told " << told << (midway ? " midway" : "");
      EXPECT_EQ(reference.num_of_merging_states(),
                zarvo.num_of_merging_states());
    }
  }
}

TEST(HashTableSizeTest, RangeCrossesTheFirstDoubling) {
  // Guards the range above: it must start below and end above 192 states.
  for (int n : {150, 327}) {
    Zarvo zarvo;
    ASSERT_TRUE(BuildZarvo(NumberedKeys(n), &zarvo));
    if (n == 150) {
      EXPECT_LT(zarvo.num_of_states(), 192u);
    } else {
      EXPECT_GT(zarvo.num_of_states(), 192u);
    }
  }
}

}  // namespace
