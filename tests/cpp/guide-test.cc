// The guide: exact entries of small key sets, its image, and its builder's
// refusal of a dictionary that does not belong to the automaton.
#include <set>
#include <string>
#include <vector>

#include "test-util.h"

namespace {

using namespace zarvo_test;

// The node is named by the bytes that lead to it from the root. child is the label of its first
// child and sibling the label of the next node under the same parent, with 0 standing for none.
struct NodeEntry {
  std::string prefix;
  UCharType child;
  UCharType sibling;
};

struct GuideCase {
  const char *name;
  Entries entries;
  // Every node of the dictionary; all other entries must be 0, 0.
  std::vector<NodeEntry> nodes;
};

class GuideEntriesTest : public testing::TestWithParam<GuideCase> {};

// Checks both ways: the listed nodes hold exactly the expected labels, and every index that no
// listed prefix reaches holds 0, 0, so a stray entry fails as surely as a missing one.
TEST_P(GuideEntriesTest, BuildRecordsFirstChildAndNextSibling) {
  const GuideCase &c = GetParam();
  KeySet set(c.entries);
  ASSERT_TRUE(set.ok);
  ASSERT_EQ(set.dic.size(), set.guide.size());

  // A set, because two prefixes may lead to one index, as xa and ya do in xab_yab.
  std::set<BaseType> listed;
  for (const NodeEntry &node : c.nodes) {
    const BaseType index = NodeOf(set.dic, node.prefix);
    // An index past the end reads as 0, 0, so without this bound a leaf such as {"a", 0, 0} could
    // match although the prefix has no node.
    ASSERT_LT(index, set.dic.size()) << node.prefix;
    listed.insert(index);
    EXPECT_EQ(node.child, set.guide.child(index)) << node.prefix;
    EXPECT_EQ(node.sibling, set.guide.sibling(index)) << node.prefix;
  }
  for (BaseType i = 0; i < set.guide.size(); ++i) {
    if (listed.count(i) == 0) {
      EXPECT_EQ(0, set.guide.child(i)) << i;
      EXPECT_EQ(0, set.guide.sibling(i)) << i;
    }
  }
}

// In ab_ac_b the root points to a; a has first child b and next sibling b; ab has next sibling c;
// ac and b end their chains with 0. In byte_ff the node 0x01 comes before 0xFF, so labels are
// ordered and stored as unsigned bytes.
INSTANTIATE_TEST_SUITE_P(
    Examples, GuideEntriesTest,
    testing::Values(GuideCase{"a", {{"a", 5}}, {{"", 'a', 0}, {"a", 0, 0}}},
                    GuideCase{"ab_ac_b",
                              {{"ab", 0}, {"ac", 0}, {"b", 0}},
                              {{"", 'a', 0},
                               {"a", 'b', 'b'},
                               {"ab", 0, 'c'},
                               {"ac", 0, 0},
                               {"b", 0, 0}}},
                    // The end of key of a is not recorded.
                    GuideCase{"a_ab",
                              {{"a", 0}, {"ab", 0}},
                              {{"", 'a', 0}, {"a", 'b', 0}, {"ab", 0, 0}}},
                    // xa and ya are one node, right for both parents.
                    GuideCase{"xab_yab",
                              {{"xab", 3}, {"yab", 3}},
                              {{"", 'x', 0},
                               {"x", 'a', 'y'},
                               {"y", 'a', 0},
                               {"xa", 'b', 0},
                               {"ya", 'b', 0},
                               {"xab", 0, 0}}},
                    GuideCase{"byte_ff",
                              {{"\x01", 0}, {"\xff", 0}, {"\xff\xff", 0}},
                              {{"", 0x01, 0},
                               {"\x01", 0, 0xFF},
                               {"\xff", 0xFF, 0},
                               {"\xff\xff", 0, 0}}}),
    CaseName());

// The image is a 4-byte count followed by 2 bytes per unit: 4 + 256 * 2 = 516. total_size() leaves
// the count out, hence 512. Only unit 0, the root, is non-zero, since the node for a has neither
// child nor sibling.
TEST(GuideTest, SingleKeyImage) {
  KeySet set({{"a", 5}});
  ASSERT_TRUE(set.ok);
  std::vector<GuideUnit> expected(256);
  expected[0].set_child('a');
  const std::string image = ImageOf(set.guide);
  EXPECT_EQ(ImageFromUnits(expected), image);
  EXPECT_EQ(516u, image.size());
  EXPECT_EQ(516u, set.guide.file_size());
  EXPECT_EQ(512u, set.guide.total_size());
}

// Here the guide's size does not match the dictionary's: 256 units against none. The image is then
// the bare count, and child(0) and sibling(0) must still answer 0 although units() is null.
TEST(GuideTest, KeylessGuideStaysEmpty) {
  KeySet set({});
  ASSERT_TRUE(set.ok);
  EXPECT_EQ(256u, set.dic.size());
  EXPECT_EQ(0u, set.guide.size());
  EXPECT_EQ(nullptr, set.guide.units());
  EXPECT_EQ(Bytes({0, 0, 0, 0}), ImageOf(set.guide));
  EXPECT_EQ(0, set.guide.child(0));
  EXPECT_EQ(0, set.guide.sibling(0));
}

TEST(GuideBuilderTest, KeylessAutomatonLeavesTheGuideUnchanged) {
  KeySet previous({{"a", 5}});
  KeySet keyless({});
  ASSERT_TRUE(previous.ok && keyless.ok);
  const std::string image = ImageOf(previous.guide);
  // True does not mean that the target was replaced: with no keys to record, Build succeeds and
  // the guide keeps its earlier entries.
  EXPECT_TRUE(
      GuideBuilder::Build(keyless.zarvo, keyless.dic, &previous.guide));
  EXPECT_EQ(image, ImageOf(previous.guide));
}

// A dictionary in which a transition of the automaton cannot be followed:
// one built from other keys, and one without units (not even a root).
TEST(GuideBuilderTest, DictionaryLackingTheKeysIsRefused) {
  KeySet previous({{"a", 5}});
  KeySet other({{"b", 5}});
  ASSERT_TRUE(previous.ok && other.ok);
  const Dictionary empty;
  for (const Dictionary *dic :
       std::initializer_list<const Dictionary *>{&previous.dic, &empty}) {
    SCOPED_TRACE(dic->size());
    const std::string image = ImageOf(previous.guide);
    // The target already holds entries, so a refusal that came after part of it had been
    // overwritten would show in the image compared next.
    EXPECT_FALSE(GuideBuilder::Build(other.zarvo, *dic, &previous.guide));
    EXPECT_EQ(image, ImageOf(previous.guide));
  }
}

TEST(GuideTest, EntriesPastTheEndReadAsZero) {
  KeySet set({{"a", 5}});
  ASSERT_TRUE(set.ok);
  // 256 is the first index past this guide's 256 units, and the last value is the largest
  // BaseType, which would wrap to 0 if a bound check added 1 to it.
  for (BaseType index :
       {BaseType(256), BaseType(1) << 20, BaseType(0xFFFFFFFF)}) {
    EXPECT_EQ(0, set.guide.child(index));
    EXPECT_EQ(0, set.guide.sibling(index));
  }
}

TEST(GuideTest, ClearAndSwapUnitsBuf) {
  KeySet set({{"a", 5}});
  ASSERT_TRUE(set.ok);
  std::vector<GuideUnit> units = EntriesOf(set.guide);
  Guide other;
  // The buffers are exchanged, so units receives the empty buffer that other had before.
  other.SwapUnitsBuf(&units);
  EXPECT_TRUE(units.empty());
  EXPECT_EQ(ImageOf(set.guide), ImageOf(other));

  set.guide.Clear();
  EXPECT_EQ(0u, set.guide.size());
  EXPECT_EQ(0, set.guide.child(0));
}

class GuideReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(GuideReadTest, ReadsExactlyOneImage) {
  KeySet previous({{"a", 5}});
  ASSERT_TRUE(previous.ok);
  ExpectRead<Guide>(GetParam().image, GetParam().consumed,
                    ImageOf(previous.guide));
}

// A whole image consumes 4 + 2 * count bytes, and one that is cut short consumes 0. Count 3 needs
// 10 bytes: 9 are too few, 10 fit exactly, and of 12 the last two are left over. A zero count is a
// valid image of 4 bytes.
INSTANTIATE_TEST_SUITE_P(
    Images, GuideReadTest,
    testing::Values(ReadCase{"nothing", "", 0},
                    ReadCase{"three_bytes", Bytes({0, 0, 0}), 0},
                    ReadCase{"count_3_and_5_bytes",
                             Bytes({3, 0, 0, 0, 1, 2, 3, 4, 5}), 0},
                    ReadCase{"count_3_and_6_bytes",
                             Bytes({3, 0, 0, 0, 1, 2, 3, 4, 5, 6}), 10},
                    ReadCase{"count_3_and_more_bytes",
                             Bytes({3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}), 10},
                    ReadCase{"count_0", Bytes({0, 0, 0, 0}), 4},
                    ReadCase{"count_max_and_4_bytes",
                             Bytes({255, 255, 255, 255, 1, 2, 3, 4}), 0}),
    CaseName());

TEST(GuideReadTest, ReadOfWriteGivesTheSameBytes) {
  // The keys mix siblings, separate values and a shared ending (xab and yab, both 3), so the image
  // holds more than a single chain of children.
  KeySet set({{"ab", 0}, {"ac", 1}, {"b", 2}, {"xab", 3}, {"yab", 3}});
  ASSERT_TRUE(set.ok);
  const std::string image = ImageOf(set.guide);
  EXPECT_EQ(set.guide.file_size(), image.size());
  Guide copy;
  ASSERT_TRUE(LoadImage(image, &copy));
  EXPECT_EQ(image, ImageOf(copy));
}

TEST(GuideWriteTest, FailedStreamGetsNothing) {
  KeySet set({{"a", 5}});
  ASSERT_TRUE(set.ok);
  std::ostringstream output;
  // The stream has failed before Write is called, so Write must report false and not even the
  // count may reach the buffer.
  output.setstate(std::ios::badbit);
  EXPECT_FALSE(set.guide.Write(&output));
  EXPECT_TRUE(output.str().empty());
}

}  // namespace
