// The double array: unit encoding, exact units of small key sets, shared
// suffixes, the sliding window of open blocks, lookups, and the image.
#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dictionary-children.h"
#include "merging-offsets.h"
#include "test-util.h"

namespace {

using namespace zarvo_test;

const BaseType LEAF = DictionaryUnit::IS_LEAF_BIT;
const BaseType BLOCK = DictionaryBuilder::BLOCK_SIZE;

struct OffsetCase {
  const char *name;
  BaseType offset;
  bool accepted;
  BaseType stored;  // offset() afterwards
  bool extended;
};

class DictionaryUnitOffsetTest : public testing::TestWithParam<OffsetCase> {};

TEST_P(DictionaryUnitOffsetTest, SetOffsetKeepsLabelAndLeafFlag) {
  const OffsetCase &c = GetParam();
  DictionaryUnit unit;
  unit.set_label('x');
  unit.set_has_leaf();
  ASSERT_TRUE(unit.set_offset(12345));
  EXPECT_EQ(c.accepted, unit.set_offset(c.offset));
  EXPECT_EQ(c.stored, unit.offset());
  EXPECT_EQ(c.extended, (unit.base() & DictionaryUnit::EXTENSION_BIT) != 0);
  EXPECT_EQ(static_cast<BaseType>('x'), unit.label());
  EXPECT_TRUE(unit.has_leaf());
  EXPECT_EQ(0u, unit.base() & LEAF);
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, DictionaryUnitOffsetTest,
    testing::Values(
        OffsetCase{"zero", 0, true, 0, false},
        OffsetCase{"one", 1, true, 1, false},
        OffsetCase{"largest_short", DictionaryUnit::OFFSET_MAX - 1, true,
                   DictionaryUnit::OFFSET_MAX - 1, false},
        OffsetCase{"smallest_extended", DictionaryUnit::OFFSET_MAX, true,
                   DictionaryUnit::OFFSET_MAX, true},
        OffsetCase{"largest_extended", 0x1FFFFF00, true, 0x1FFFFF00, true},
        OffsetCase{"too_large", BaseType(1) << 29, false, 12345, false},
        OffsetCase{"all_ones", 0xFFFFFFFF, false, 12345, false}),
    CaseName());

TEST(DictionaryUnitTest, LeafAndNodeEncodings) {
  DictionaryUnit unit;
  EXPECT_EQ(0u, unit.base());
  unit.set_value(0x7FFFFFFF);
  EXPECT_EQ(0xFFFFFFFFu, unit.base());
  EXPECT_EQ(0x7FFFFFFF, unit.value());
  // A leaf's label keeps bit 31, so it never equals a byte label.
  EXPECT_EQ(LEAF | 0xFF, unit.label());

  DictionaryUnit node;
  node.set_label('a');
  node.set_has_leaf();
  ASSERT_TRUE(node.set_offset(3));
  EXPECT_EQ(0xD61u, node.base());
  node.set_label('b');
  EXPECT_EQ(0xD62u, node.base());
}

// Units i of a keyless block beyond the placed ones are fillers labelled
// against index 1, the first index not used as an offset.
std::vector<BaseType> WithFillers(std::vector<BaseType> words) {
  for (BaseType i = static_cast<BaseType>(words.size()); i < BLOCK; ++i) {
    words.push_back(i ^ 1);
  }
  return words;
}

struct UnitsCase {
  const char *name;
  Entries entries;
  std::vector<BaseType> words;
};

class DictionaryUnitsTest : public testing::TestWithParam<UnitsCase> {};

TEST_P(DictionaryUnitsTest, BuildPlacesUnitsExactly) {
  KeySet set(GetParam().entries);
  ASSERT_TRUE(set.ok);
  EXPECT_EQ(GetParam().words, WordsOf(set.dic));
}

INSTANTIATE_TEST_SUITE_P(
    Examples, DictionaryUnitsTest,
    testing::Values(
        // Root: offset 1, label 0.
        UnitsCase{"no_keys", {}, WithFillers({0x400})},
        // Root: offset 96 = 1 ^ 'a'; node a: label 'a', has leaf, offset 3;
        // unit 2: the leaf.
        UnitsCase{
            "a_5", {{"a", 5}}, WithFillers({96 << 10, 0xD61, LEAF | 5})}),
    CaseName());

TEST(DictionaryTest, KeylessImageBytes) {
  KeySet set({});
  ASSERT_TRUE(set.ok);
  const std::string image = ImageOf(set.dic);
  ASSERT_EQ(1028u, image.size());
  EXPECT_EQ(1028u, set.dic.file_size());
  EXPECT_EQ(1024u, set.dic.total_size());
  EXPECT_EQ(Bytes({0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0x03, 0x00, 0x00, 0x00}),
            image.substr(0, 16));
}

TEST(DictionaryTest, KeylessDictionaryFindsNothing) {
  KeySet set({});
  ASSERT_TRUE(set.ok);
  for (int label = 0; label < 256; ++label) {
    SCOPED_TRACE(label);
    BaseType index = set.dic.root();
    const char c = static_cast<char>(label);
    if (label == 1) {
      // Leads back to unit 0, whose label 0 does not match.
      EXPECT_FALSE(set.dic.Follow(c, &index));
      EXPECT_EQ(0u, index);
    } else {
      // Reaches a filler without value.
      EXPECT_TRUE(set.dic.Follow(c, &index));
      EXPECT_EQ(static_cast<BaseType>(label ^ 1), index);
      EXPECT_FALSE(set.dic.has_value(index));
    }
    EXPECT_FALSE(set.dic.Contains(&c, 1));
    const char key[2] = {c, '\0'};
    EXPECT_EQ(-1, set.dic.Find(key));
  }
  EXPECT_EQ(-1, set.dic.Find(""));
  EXPECT_FALSE(set.dic.Contains("", 0));
}

TEST(DictionaryTest, SingleKeyLookups) {
  KeySet set({{"a", 5}});
  ASSERT_TRUE(set.ok);
  BaseType index = set.dic.root();
  ASSERT_TRUE(set.dic.Follow('a', &index));
  EXPECT_EQ(1u, index);
  EXPECT_TRUE(set.dic.has_value(1));
  EXPECT_EQ(5, set.dic.value(1));
  EXPECT_FALSE(set.dic.Follow('b', &index));
  EXPECT_FALSE(set.dic.Follow('\0', &index));  // the leaf's label has bit 31
  EXPECT_EQ(1u, index);
  EXPECT_FALSE(set.dic.has_value(set.dic.root()));

  EXPECT_TRUE(set.dic.Contains("a", 1));
  EXPECT_EQ(5, set.dic.Find("a"));
  EXPECT_FALSE(set.dic.Contains("b", 1));
  EXPECT_FALSE(set.dic.Contains("ab", 2));
  EXPECT_EQ(-1, set.dic.Find("aa"));
  EXPECT_EQ(-1, set.dic.Find(""));
  EXPECT_FALSE(set.dic.Contains("", 0));
}

TEST(DictionaryTest, MultiByteFollowStopsAtLastNodeReached) {
  KeySet set({{"abc", 1}, {"abd", 2}});
  ASSERT_TRUE(set.ok);
  const BaseType ab = NodeOf(set.dic, "ab");
  ASSERT_LT(ab, set.dic.size());

  BaseType index = set.dic.root();
  EXPECT_FALSE(set.dic.Follow("abx", &index));
  EXPECT_EQ(ab, index);
  index = set.dic.root();
  EXPECT_FALSE(set.dic.Follow("abxd", 4, &index));
  EXPECT_EQ(ab, index);
  index = set.dic.root();
  EXPECT_TRUE(set.dic.Follow("abd", 2, &index));  // only "ab"
  EXPECT_EQ(ab, index);
  EXPECT_TRUE(set.dic.Follow("", &index));
  EXPECT_EQ(ab, index);
  EXPECT_TRUE(set.dic.Follow("d", &index));
  EXPECT_EQ(2, set.dic.value(index));
}

TEST(DictionaryTest, ContainsIsFalseWhenLengthCoversAZeroByte) {
  KeySet set({{"a", 1}, {"ab", 2}});
  ASSERT_TRUE(set.ok);
  EXPECT_TRUE(set.dic.Contains("ab", 2));
  EXPECT_FALSE(set.dic.Contains("a\0", 2));
  EXPECT_FALSE(set.dic.Contains("a\0b", 3));
  EXPECT_FALSE(set.dic.Contains("\0a", 2));
  EXPECT_FALSE(set.dic.Contains("ab\0", 3));
  // Find stops at the zero byte and finds "a".
  EXPECT_EQ(1, set.dic.Find("a\0b"));
}

TEST(DictionaryTest, KeysSharingASuffixShareUnits) {
  KeySet set({{"xab", 7}, {"yab", 7}});
  ASSERT_TRUE(set.ok);
  ExpectMatchesAutomaton(set.zarvo, set.dic);
  EXPECT_NE(NodeOf(set.dic, "x"), NodeOf(set.dic, "y"));
  EXPECT_EQ(NodeOf(set.dic, "xa"), NodeOf(set.dic, "ya"));
  EXPECT_EQ(NodeOf(set.dic, "xab"), NodeOf(set.dic, "yab"));
  EXPECT_LT(NodeOf(set.dic, "xab"), set.dic.size());
  EXPECT_EQ(7, set.dic.Find("xab"));
  EXPECT_EQ(7, set.dic.Find("yab"));
  EXPECT_EQ(256u, set.dic.size());
}

TEST(DictionaryTest, FindOfTheEmptyKeyFails) {
  KeySet set({{"a", 0}, {"b", 1}});
  ASSERT_TRUE(set.ok);
  EXPECT_EQ(-1, set.dic.Find(""));
  EXPECT_FALSE(set.dic.Contains("", 0));
}

// Random keys over all non-zero bytes with distinct values share little,
// so a few thousand of them fill many blocks.
Entries ManyRandomKeys(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> length(1, 12);
  std::uniform_int_distribution<int> byte(1, 255);
  Model model;
  while (static_cast<int>(model.size()) < n) {
    std::string key(static_cast<SizeType>(length(rng)), ' ');
    for (char &c : key) {
      c = static_cast<char>(byte(rng));
    }
    model[key] = static_cast<ValueType>(model.size());
  }
  return ToEntries(model);
}

// Random keys plus 60 nodes of 40 random children each. The wide nodes
// fit few holes, so blocks are frozen while some of their slots are still
// free, and those become fillers.
Entries RandomAndWideKeys() {
  Model model;
  for (const Entry &entry : ManyRandomKeys(2000, 3)) {
    model.insert(entry);
  }
  std::mt19937 rng(4);
  std::vector<char> labels;
  for (int label = 1; label < 256; ++label) {
    labels.push_back(static_cast<char>(label));
  }
  for (int node = 1; node <= 60; ++node) {
    std::shuffle(labels.begin(), labels.end(), rng);
    for (int i = 0; i < 40; ++i) {
      model[std::string("W") + static_cast<char>(node) + labels[i]] = 0;
    }
  }
  return ToEntries(model);
}

// How the builder laid out a dictionary, recovered from the automaton.
struct Layout {
  // The offsets around which children were placed, in the order of
  // placement: depth first, children in ascending label order, and the
  // children of a shared state only at its first parent.
  std::vector<BaseType> placements;
  // Units holding a node or a leaf; all others are fillers.
  std::vector<bool> reached;
  // Indices taken as an offset, and index 0, which never may be.
  std::set<BaseType> used;
};

Layout LayoutOf(const Zarvo &zarvo, const Dictionary &dic) {
  Layout layout;
  layout.reached.assign(dic.size(), false);
  layout.reached[dic.root()] = true;
  layout.used.insert(0);
  std::function<void(BaseType, BaseType)> place = [&](BaseType z, BaseType d) {
    const BaseType offset = d ^ dic.units()[d].offset();
    if (!layout.used.insert(offset).second) {
      return;
    }
    layout.placements.push_back(offset);
    for (BaseType t = zarvo.child(z); t != 0; t = zarvo.sibling(t)) {
      layout.reached[offset ^ zarvo.label(t)] = true;
      if (!zarvo.is_leaf(t)) {
        place(t, offset ^ zarvo.label(t));
      }
    }
  };
  place(zarvo.root(), dic.root());
  return layout;
}

TEST(DictionaryBuilderTest, OnlyTheLastSixteenBlocksTakeNewNodes) {
  KeySet set(RandomAndWideKeys());
  ASSERT_TRUE(set.ok);
  const BaseType num_of_blocks = static_cast<BaseType>(set.dic.size() / BLOCK);
  ASSERT_GT(num_of_blocks, 40u);
  EXPECT_EQ(0u, set.dic.size() % BLOCK);
  ExpectMatchesAutomaton(set.zarvo, set.dic);
  const Layout layout = LayoutOf(set.zarvo, set.dic);

  // When an offset is chosen the array has at least one block more than
  // the newest block used so far, and only its last 16 blocks are open: no
  // offset may lie 16 or more blocks below the newest one.
  BaseType newest_block = 0;
  for (BaseType offset : layout.placements) {
    const BaseType block = offset / BLOCK;
    ASSERT_GE(block + DictionaryBuilder::NUM_OF_UNFIXED_BLOCKS,
              newest_block + 1)
        << "offset " << offset << " lies in a frozen block";
    newest_block = std::max(newest_block, block);
  }
  EXPECT_EQ(num_of_blocks - 1, newest_block);

  // A filler holds only a label: its index XOR the first index of its
  // block that is not an offset (0 when all are).
  SizeType fillers_in_frozen_blocks = 0;
  for (BaseType block = 0; block < num_of_blocks; ++block) {
    BaseType unused = 0;
    for (BaseType i = block * BLOCK; i < (block + 1) * BLOCK; ++i) {
      if (layout.used.count(i) == 0) {
        unused = i;
        break;
      }
    }
    for (BaseType i = block * BLOCK; i < (block + 1) * BLOCK; ++i) {
      if (!layout.reached[i]) {
        ASSERT_EQ((i ^ unused) & 0xFF, set.dic.units()[i].base()) << i;
        fillers_in_frozen_blocks +=
            block + DictionaryBuilder::NUM_OF_UNFIXED_BLOCKS < num_of_blocks;
      }
    }
  }
  EXPECT_GT(fillers_in_frozen_blocks, 1000u);
}

TEST(DictionaryBuilderTest, BuildReplacesThePreviousContent) {
  KeySet set({{"a", 5}});
  ASSERT_TRUE(set.ok);
  Zarvo zarvo;
  ASSERT_TRUE(BuildZarvo({{"xab", 7}, {"yab", 7}}, &zarvo));
  ASSERT_TRUE(DictionaryBuilder::Build(zarvo, &set.dic));
  EXPECT_EQ(-1, set.dic.Find("a"));
  EXPECT_EQ(7, set.dic.Find("yab"));

  BaseType unused = 12345;
  ASSERT_TRUE(DictionaryBuilder::Build(zarvo, &set.dic, &unused));
  EXPECT_LT(unused, set.dic.size());
}

TEST(DictionaryTest, WithoutUnitsFindsNothing) {
  Dictionary dic;
  EXPECT_EQ(nullptr, dic.units());
  EXPECT_EQ(0u, dic.size());
  EXPECT_EQ(4u, dic.file_size());
  BaseType index = dic.root();
  EXPECT_FALSE(dic.Follow('a', &index));
  EXPECT_FALSE(dic.Follow('\0', &index));
  EXPECT_FALSE(dic.Follow("a", &index));
  EXPECT_FALSE(dic.Follow("a", 1, &index));
  EXPECT_EQ(0u, index);
  EXPECT_FALSE(dic.has_value(0));
  EXPECT_EQ(0, dic.value(0));
  EXPECT_FALSE(dic.Contains("a", 1));
  EXPECT_FALSE(dic.Contains("", 0));
  EXPECT_EQ(-1, dic.Find("a"));
  EXPECT_EQ(-1, dic.Find(""));
  EXPECT_EQ(Bytes({0, 0, 0, 0}), ImageOf(dic));
}

// Four units whose offsets point outside the array:
//   0: root, offset 1, so label 2 leads to unit 3 and label 3 to unit 2
//   1: node 0x7D with the largest short offset
//   2: node 3 with the largest extended offset
//   3: node 2 with a value whose leaf 3 ^ 0x7F lies outside
// and label 0x7D from unit 3 leads to unit 1.
const std::vector<BaseType> &OutwardWords() {
  static const std::vector<BaseType> words = {
      NodeWord(0, 1, false),
      NodeWord(0x7D, DictionaryUnit::OFFSET_MAX - 1, false),
      0x7FFFFC00 | DictionaryUnit::EXTENSION_BIT | 3, NodeWord(2, 0x7F, true)};
  return words;
}

struct OutwardCase {
  const char *name;
  std::string key;
  bool followed;
  BaseType node;  // the last node reached
  bool has_value;
};

class OutwardIndexTest : public testing::TestWithParam<OutwardCase> {};

TEST_P(OutwardIndexTest, IndicesPastTheEndAreFailedTransitions) {
  const OutwardCase &c = GetParam();
  Dictionary dic;
  ASSERT_TRUE(LoadImage(ImageFromUnits(OutwardWords()), &dic));
  BaseType index = dic.root();
  EXPECT_EQ(c.followed, dic.Follow(c.key.data(), c.key.size(), &index));
  EXPECT_EQ(c.node, index);
  index = dic.root();
  EXPECT_EQ(c.followed, dic.Follow(c.key.c_str(), &index));
  EXPECT_EQ(c.node, index);
  EXPECT_EQ(c.followed && c.has_value,
            dic.Contains(c.key.data(), c.key.size()));
  // A value whose leaf lies outside reads as 0.
  EXPECT_EQ(c.followed && c.has_value ? 0 : -1, dic.Find(c.key.c_str()));
}

INSTANTIATE_TEST_SUITE_P(
    Crafted, OutwardIndexTest,
    testing::Values(
        OutwardCase{"root_label_a", "a", false, 0, false},
        OutwardCase{"node_with_outside_leaf", "\x02", true, 3, true},
        OutwardCase{"to_short_offset", "\x02\x7d", true, 1, false},
        OutwardCase{"past_short_offset", "\x02\x7d\x01", false, 1, false},
        OutwardCase{"to_extended_offset", "\x03", true, 2, false},
        OutwardCase{"past_extended_offset", "\x03\x01", false, 2, false},
        OutwardCase{"past_outside_leaf", "\x02\x01", false, 3, false}),
    CaseName());

TEST(OutwardIndexTest, StartingPastTheEndFindsNothing) {
  Dictionary dic;
  ASSERT_TRUE(LoadImage(ImageFromUnits(OutwardWords()), &dic));
  for (BaseType start : {BaseType(4), BaseType(300), BaseType(0xFFFFFFFF)}) {
    BaseType index = start;
    EXPECT_FALSE(dic.Follow('\x02', &index));
    EXPECT_FALSE(dic.Follow("\x02", &index));
    EXPECT_FALSE(dic.Follow("\x02", 1, &index));
    EXPECT_EQ(start, index);
    EXPECT_FALSE(dic.has_value(start));
    EXPECT_EQ(0, dic.value(start));
  }
}

class DictionaryReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(DictionaryReadTest, ReadsExactlyOneImage) {
  KeySet previous({{"a", 5}});
  ASSERT_TRUE(previous.ok);
  ExpectRead<Dictionary>(GetParam().image, GetParam().consumed,
                         ImageOf(previous.dic));
}

INSTANTIATE_TEST_SUITE_P(
    Images, DictionaryReadTest,
    testing::Values(
        ReadCase{"nothing", "", 0},
        ReadCase{"three_bytes", Bytes({0, 0, 0}), 0},
        ReadCase{"count_2_and_4_bytes", Bytes({2, 0, 0, 0, 1, 2, 3, 4}), 0},
        ReadCase{"count_2_and_7_bytes",
                 Bytes({2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7}), 0},
        ReadCase{"count_0", Bytes({0, 0, 0, 0}), 4},
        ReadCase{"count_1", Bytes({1, 0, 0, 0, 0, 4, 0, 0}), 8},
        ReadCase{"count_1_and_more_bytes",
                 Bytes({1, 0, 0, 0, 0, 4, 0, 0, 9, 9, 9}), 8},
        ReadCase{"count_256_and_1023_bytes",
                 Bytes({0, 1, 0, 0}) + std::string(1023, 'x'), 0},
        ReadCase{"count_256_and_1024_bytes",
                 Bytes({0, 1, 0, 0}) + std::string(1024, 'x'), 1028},
        ReadCase{"count_max_and_4_bytes",
                 Bytes({255, 255, 255, 255, 1, 2, 3, 4}), 0}),
    CaseName());

TEST(DictionaryReadTest, EmptyImageGivesEmptyDictionary) {
  KeySet set({{"a", 5}});
  ASSERT_TRUE(set.ok);
  ASSERT_TRUE(LoadImage(Bytes({0, 0, 0, 0}), &set.dic));
  EXPECT_EQ(0u, set.dic.size());
  EXPECT_EQ(nullptr, set.dic.units());
  EXPECT_EQ(-1, set.dic.Find("a"));
}

TEST(DictionaryReadTest, ReadOfWriteGivesTheSameBytesAndLookups) {
  KeySet set(ManyRandomKeys(300, 2));
  ASSERT_TRUE(set.ok);
  const std::string image = ImageOf(set.dic);
  EXPECT_EQ(set.dic.file_size(), image.size());
  Dictionary copy;
  ASSERT_TRUE(LoadImage(image, &copy));
  EXPECT_EQ(image, ImageOf(copy));
  ExpectMatchesAutomaton(set.zarvo, copy);
}

TEST(DictionaryWriteTest, FailedStreamGetsNothing) {
  KeySet set({{"a", 5}});
  ASSERT_TRUE(set.ok);
  std::ostringstream output;
  output.setstate(std::ios::badbit);
  EXPECT_FALSE(set.dic.Write(&output));
  EXPECT_TRUE(output.str().empty());
}

TEST(DictionaryTest, ClearAndSwapUnitsBuf) {
  KeySet set({{"a", 5}});
  ASSERT_TRUE(set.ok);
  std::vector<DictionaryUnit> units(set.dic.units(),
                                    set.dic.units() + set.dic.size());
  Dictionary other;
  other.SwapUnitsBuf(&units);
  EXPECT_TRUE(units.empty());
  EXPECT_EQ(5, other.Find("a"));

  set.dic.Clear();
  EXPECT_EQ(0u, set.dic.size());
  EXPECT_EQ(nullptr, set.dic.units());
  EXPECT_EQ(-1, set.dic.Find("a"));
}

// An automaton of n transitions whose merging flags are those of flag(i);
// only the flags matter to MergingOffsets.
template <typename Flag>
void MakeFlaggedZarvo(SizeType n, Flag flag, zarvodic::Zarvo *zarvo) {
  zarvodic::ObjectPool<zarvodic::BaseUnit> bases;
  zarvodic::BitPool<> flags;
  for (SizeType i = 0; i < n; ++i) {
    bases.Allocate();
    flags.set(flags.Allocate(), flag(i));
  }
  zarvo->SwapBasePool(&bases);
  zarvo->SwapFlagPool(&flags);
}

// Against the flags themselves and a map of offsets, over sizes round the
// word and group edges and fill patterns from none to every transition.
TEST(MergingOffsetsTest, FlagsAndOffsetsOfEveryMergingState) {
  std::mt19937 rng(11);
  const std::vector<std::function<bool(SizeType)>> patterns = {
      [](SizeType) { return false; },
      [](SizeType) { return true; },
      [](SizeType i) { return i % 64 == 63; },
      [&rng](SizeType) { return rng() % 5 == 0; },
  };
  for (SizeType n :
       {SizeType(1), SizeType(63), SizeType(64), SizeType(65), SizeType(255),
        SizeType(256), SizeType(257), SizeType(20000)}) {
    for (const auto &pattern : patterns) {
      std::vector<bool> expected(n);
      for (SizeType i = 0; i < n; ++i) {
        expected[i] = pattern(i);
      }
      zarvodic::Zarvo zarvo;
      MakeFlaggedZarvo(
          n, [&expected](SizeType i) { return bool(expected[i]); }, &zarvo);
      zarvodic::MergingOffsets offsets;
      offsets.Init(zarvo);
      std::map<BaseType, BaseType> model;
      for (SizeType i = 0; i < n; ++i) {
        const BaseType key = static_cast<BaseType>(i);
        ASSERT_EQ(expected[i], offsets.is_merging(key)) << n << " " << i;
        if (expected[i]) {
          ASSERT_EQ(0u, offsets.Find(key));
          if (rng() % 2 == 0) {
            model[key] = static_cast<BaseType>(rng() | 1);
            offsets.Insert(key, model[key]);
          }
        }
      }
      for (SizeType i = 0; i < n; ++i) {
        const BaseType key = static_cast<BaseType>(i);
        if (expected[i]) {
          const auto it = model.find(key);
          ASSERT_EQ(it == model.end() ? 0u : it->second, offsets.Find(key))
              << n << " " << i;
        }
      }
    }
  }
}

// NextChild lists, at every node a key passes, exactly the labels Follow
// takes from it, in increasing order, and ends with the label past 0xFF.
TEST(DictionaryChildrenTest, NextChildListsTheLabelsFollowTakes) {
  KeySet set({{"a", 1},
              {"ab", 2},
              {"abc", 3},
              {"abd", 4},
              {"b", 5},
              {"\xc3\xa9", 6},
              {"\xc3\xa9z", 7},
              {"\xff", 8}});
  ASSERT_TRUE(set.ok);
  for (const char *prefix : {"", "a", "ab", "abc", "b", "\xc3", "\xc3\xa9"}) {
    const BaseType node = NodeOf(set.dic, prefix);
    std::vector<unsigned> followed;
    for (unsigned l = 1; l <= 0xFF; ++l) {
      BaseType index = node;
      if (set.dic.Follow(static_cast<char>(l), &index)) {
        followed.push_back(l);
      }
    }
    std::vector<unsigned> listed;
    unsigned label = 1;
    BaseType child;
    while (zarvodic::NextChild(set.dic, node, &label, &child)) {
      BaseType index = node;
      ASSERT_TRUE(set.dic.Follow(static_cast<char>(label - 1), &index));
      EXPECT_EQ(index, child);
      listed.push_back(label - 1);
    }
    EXPECT_EQ(0x100u, label);
    EXPECT_EQ(followed, listed) << "below '" << prefix << "'";
  }
}

}  // namespace
