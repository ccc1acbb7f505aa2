// The completer: order of keys below a start node, reuse, and termination
// on guides and dictionaries that do not describe a finite key set.
#include <string>
#include <vector>

#include "test-util.h"

namespace {

using namespace zarvo_test;

struct CompletionCase {
  const char *name;
  Entries entries;
  std::string start;  // the prefix followed to the start node
  Entries expected;
};

class CompletionOrderTest : public testing::TestWithParam<CompletionCase> {};

TEST_P(CompletionOrderTest, NextYieldsKeysBelowTheStartNodeInOrder) {
  const CompletionCase &c = GetParam();
  KeySet set(c.entries);
  ASSERT_TRUE(set.ok);
  const BaseType index = NodeOf(set.dic, c.start);
  ASSERT_LT(index, set.dic.size());
  const Walk walk = Enumerate(set.dic, set.guide, index, c.start);
  EXPECT_TRUE(walk.finished);
  EXPECT_EQ(c.expected, walk.entries);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, CompletionOrderTest,
    testing::Values(
        CompletionCase{"a_ab_from_root",
                       {{"a", 0}, {"ab", 0}},
                       "",
                       {{"a", 0}, {"ab", 0}}},
        // The start node is never left, so b is not reached.
        CompletionCase{"a_ab_b_from_a",
                       {{"a", 0}, {"ab", 0}, {"b", 0}},
                       "a",
                       {{"a", 0}, {"ab", 0}}},
        CompletionCase{"start_node_holds_a_key",
                       {{"a", 1}, {"ab", 2}, {"abc", 3}, {"abd", 4}, {"b", 5}},
                       "ab",
                       {{"ab", 2}, {"abc", 3}, {"abd", 4}}},
        CompletionCase{
            "descends_three_levels_from_root", {{"abc", 7}}, "", {{"abc", 7}}},
        CompletionCase{"descends_two_levels_from_a",
                       {{"abc", 7}, {"b", 8}},
                       "a",
                       {{"abc", 7}}},
        CompletionCase{
            "climbs_to_the_next_sibling",
            {{"abc", 1}, {"abd", 2}, {"ac", 3}, {"b", 4}, {"bz", 5}},
            "",
            {{"abc", 1}, {"abd", 2}, {"ac", 3}, {"b", 4}, {"bz", 5}}},
        CompletionCase{"values_of_shared_suffixes",
                       {{"xab", 0}, {"xb", 9}, {"yab", 0}, {"yb", 9}},
                       "",
                       {{"xab", 0}, {"xb", 9}, {"yab", 0}, {"yb", 9}}},
        CompletionCase{"byte_ff_sorts_last",
                       {{"\x01", 1}, {"\x7f", 2}, {"\x80", 3}, {"\xff", 4}},
                       "",
                       {{"\x01", 1}, {"\x7f", 2}, {"\x80", 3}, {"\xff", 4}}}),
    CaseName());

TEST(CompleterTest, ExhaustedCompleterStaysExhausted) {
  KeySet set({{"a", 0}, {"ab", 0}});
  ASSERT_TRUE(set.ok);
  Completer completer(set.dic, set.guide);
  completer.Start(set.dic.root());
  ASSERT_TRUE(completer.Next());
  EXPECT_EQ(std::string("a"), completer.key());
  EXPECT_EQ(1u, completer.length());
  ASSERT_TRUE(completer.Next());
  EXPECT_EQ(std::string("ab"), completer.key());
  EXPECT_EQ(2u, completer.length());
  EXPECT_FALSE(completer.Next());
  EXPECT_FALSE(completer.Next());
  EXPECT_FALSE(completer.Next());
}

TEST(CompleterTest, KeyInsertedWithoutValueHasValueZero) {
  ZarvoBuilder builder;
  ASSERT_TRUE(builder.Insert("k"));
  ASSERT_TRUE(builder.Insert("l", 1, 6));
  KeySet set({});
  ASSERT_TRUE(builder.Finish(&set.zarvo));
  ASSERT_TRUE(DictionaryBuilder::Build(set.zarvo, &set.dic));
  ASSERT_TRUE(GuideBuilder::Build(set.zarvo, set.dic, &set.guide));
  EXPECT_EQ((Entries{{"k", 0}, {"l", 6}}),
            Enumerate(set.dic, set.guide, set.dic.root(), "").entries);
}

TEST(CompleterTest, KeylessGuideYieldsNothing) {
  KeySet set({});
  ASSERT_TRUE(set.ok);
  const Walk walk = Enumerate(set.dic, set.guide, set.dic.root(), "");
  EXPECT_TRUE(walk.finished);
  EXPECT_TRUE(walk.entries.empty());
}

TEST(CompleterTest, UnsetCompleterYieldsNothing) {
  Completer completer;
  completer.Start(0);
  EXPECT_FALSE(completer.Next());
  EXPECT_EQ(0u, completer.length());
}

TEST(CompleterTest, ZeroTerminatedPrefixAndSetters) {
  KeySet set({{"ab", 1}, {"ac", 2}});
  ASSERT_TRUE(set.ok);
  Completer completer;
  completer.set_dic(set.dic);
  completer.set_guide(set.guide);
  EXPECT_EQ(&set.dic, &completer.dic());
  EXPECT_EQ(&set.guide, &completer.guide());
  completer.Start(NodeOf(set.dic, "a"), "a");
  ASSERT_TRUE(completer.Next());
  EXPECT_EQ(std::string("ab"), completer.key());
  EXPECT_EQ(1, completer.value());
}

TEST(CompleterTest, StartRestartsAnyTime) {
  KeySet set({{"a", 1}, {"b", 2}, {"c", 3}});
  ASSERT_TRUE(set.ok);
  Completer completer(set.dic, set.guide);
  completer.Start(set.dic.root());
  ASSERT_TRUE(completer.Next());
  ASSERT_TRUE(completer.Next());
  EXPECT_EQ(std::string("b"), completer.key());

  completer.Start(set.dic.root());
  ASSERT_TRUE(completer.Next());
  EXPECT_EQ(std::string("a"), completer.key());

  while (completer.Next()) {
  }
  completer.Start(NodeOf(set.dic, "c"), "c", 1);
  ASSERT_TRUE(completer.Next());
  EXPECT_EQ(std::string("c"), completer.key());
  EXPECT_EQ(3, completer.value());
  EXPECT_FALSE(completer.Next());
}

TEST(CompleterTest, FollowsReplacedContent) {
  KeySet first({{"a", 1}});
  KeySet second({{"x", 2}, {"y", 3}});
  ASSERT_TRUE(first.ok && second.ok);
  Completer completer(first.dic, first.guide);
  ASSERT_TRUE(LoadImage(ImageOf(second.dic), &first.dic));
  ASSERT_TRUE(LoadImage(ImageOf(second.guide), &first.guide));
  completer.Start(first.dic.root());
  ASSERT_TRUE(completer.Next());
  EXPECT_EQ(std::string("x"), completer.key());
  EXPECT_EQ(2, completer.value());
}

TEST(CompleterTest, GuideOfAnotherDictionaryEndsTheKeys) {
  KeySet a({{"a", 1}});
  KeySet b({{"b", 2}});
  ASSERT_TRUE(a.ok && b.ok);
  const Walk walk = Enumerate(a.dic, b.guide, a.dic.root(), "");
  EXPECT_TRUE(walk.finished);
  EXPECT_TRUE(walk.entries.empty());
}

TEST(CompleterTest, StartNodeOutsideBothTablesYieldsNothing) {
  KeySet set({{"a", 1}});
  ASSERT_TRUE(set.ok);
  for (BaseType index : {BaseType(256), BaseType(0xFFFFFFFF)}) {
    const Walk walk = Enumerate(set.dic, set.guide, index, "q");
    EXPECT_TRUE(walk.finished);
    EXPECT_TRUE(walk.entries.empty());
  }
}

// Damaged images. Each walk is capped; the completer must end on its own,
// with keys strictly ascending (so none twice).
Walk DamagedWalk(const std::vector<BaseType> &words,
                 const std::vector<GuideUnit> &entries) {
  Dictionary dic;
  Guide guide;
  EXPECT_TRUE(LoadImage(ImageFromUnits(words), &dic));
  EXPECT_TRUE(LoadImage(ImageFromUnits(entries), &guide));
  Walk walk = Enumerate(dic, guide, dic.root(), "", 100000);
  EXPECT_TRUE(walk.finished);
  EXPECT_TRUE(StrictlyAscending(walk.entries));
  return walk;
}

TEST(DamagedCompleterTest, RootClaimingAValueIsReturnedOnceAsTheEmptyKey) {
  KeySet set({{"a", 1}, {"ab", 2}, {"b", 3}});
  ASSERT_TRUE(set.ok);
  std::vector<BaseType> words = WordsOf(set.dic);
  words[0] |= DictionaryUnit::HAS_LEAF_BIT;
  const Walk walk = DamagedWalk(words, EntriesOf(set.guide));
  ASSERT_EQ(4u, walk.entries.size());
  EXPECT_EQ("", walk.entries[0].first);
  EXPECT_EQ((Entries{{"a", 1}, {"ab", 2}, {"b", 3}}),
            Entries(walk.entries.begin() + 1, walk.entries.end()));
}

struct SiblingLoopCase {
  const char *name;
  std::string node;  // whose sibling label is damaged
  UCharType sibling;
  std::vector<std::string> expected;
};

class SiblingLoopTest : public testing::TestWithParam<SiblingLoopCase> {};

// Keys a, b, c, ca, cb; a sibling label that does not ascend ends the
// level, so the keys after the damaged node on its level are lost.
TEST_P(SiblingLoopTest, SiblingLabelsThatDoNotAscendEndTheLevel) {
  const SiblingLoopCase &c = GetParam();
  KeySet set({{"a", 0}, {"b", 0}, {"c", 0}, {"ca", 0}, {"cb", 0}});
  ASSERT_TRUE(set.ok);
  std::vector<GuideUnit> guide = EntriesOf(set.guide);
  const BaseType node = NodeOf(set.dic, c.node);
  ASSERT_LT(node, guide.size());
  guide[node].set_sibling(c.sibling);
  std::vector<std::string> keys;
  for (const Entry &entry : DamagedWalk(WordsOf(set.dic), guide).entries) {
    keys.push_back(entry.first);
  }
  EXPECT_EQ(c.expected, keys);
}

const std::vector<std::string> ALL = {"a", "b", "c", "ca", "cb"};

INSTANTIATE_TEST_SUITE_P(
    Loops, SiblingLoopTest,
    testing::Values(
        SiblingLoopCase{"last_back_to_first", "c", 'a', ALL},
        SiblingLoopCase{"last_to_itself", "c", 'c', ALL},
        SiblingLoopCase{"middle_to_itself", "b", 'b', {"a", "b"}},
        SiblingLoopCase{"middle_back_to_first", "b", 'a', {"a", "b"}},
        SiblingLoopCase{"inner_last_back_to_first", "cb", 'a', ALL},
        SiblingLoopCase{
            "inner_first_to_itself", "ca", 'a', {"a", "b", "c", "ca"}}),
    CaseName());

// A dictionary of 256 units in which node 1 ('a', with a value) is its
// own child 'a', and a guide that says so: the keys a, aa, aaa, ... would
// never end.
TEST(DamagedCompleterTest, ChildSelfLoopEndsWithinTheArraySize) {
  std::vector<BaseType> words(256, 0);
  words[0] = NodeWord(0, 0x60, false);   // 0 ^ 0x60 ^ 'a' = 1
  words[1] = NodeWord('a', 0x61, true);  // 1 ^ 0x61 ^ 'a' = 1
  words[0x60] = LeafWord(9);             // 1 ^ 0x61
  std::vector<GuideUnit> guide(256);
  guide[0].set_child('a');
  guide[1].set_child('a');
  const Walk walk = DamagedWalk(words, guide);
  // The cycle is followed deep, but not past the array's size.
  EXPECT_GT(walk.entries.size(), 100u);
  EXPECT_LT(walk.entries.size(), words.size());
  for (SizeType i = 0; i < walk.entries.size(); ++i) {
    EXPECT_EQ(std::string(i + 1, 'a'), walk.entries[i].first);
    EXPECT_EQ(9, walk.entries[i].second);
  }
}

// Node 1 ('a') and its child 'b' lead to each other: a cycle of two guide
// children, spelling a, aba, ababa, ...
TEST(DamagedCompleterTest, TwoNodeChildCycleEndsWithinTheArraySize) {
  std::vector<BaseType> words(256, 0);
  words[0] = NodeWord(0, 0x60, false);  // 'a' -> 1
  // Node 1 has its children around 1 ^ 0x21 = 0x20: the leaf at 0x20 and
  // 'b' at 0x20 ^ 'b' = 0x42, whose child 'a' is node 1 again.
  words[1] = NodeWord('a', 0x21, true);
  words[0x20] = LeafWord(4);
  words[0x42] = NodeWord('b', 0x42 ^ 1 ^ 'a', false);
  std::vector<GuideUnit> guide(256);
  guide[0].set_child('a');
  guide[1].set_child('b');
  guide[0x42].set_child('a');
  const Walk walk = DamagedWalk(words, guide);
  // The cycle is followed deep, but not past the array's size.
  EXPECT_GT(walk.entries.size(), 100u);
  EXPECT_LT(walk.entries.size(), words.size());
  std::string key = "a";
  for (const Entry &entry : walk.entries) {
    EXPECT_EQ(key, entry.first);
    EXPECT_EQ(4, entry.second);
    key += "ba";
  }
}

}  // namespace
