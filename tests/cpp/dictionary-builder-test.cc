// The double-array builder against the plain one it replaced: the search
// that tries a word of slots at once must choose every offset the
// slot-by-slot search chooses, so the units match word for word. Key sets
// of several shapes: short and long keys, few and many first bytes,
// states of 1 to 256 labels, arrays past 16 blocks and past the 2^21
// units where relative offsets need the extension.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "reference-dictionary-builder.h"
#include "test-util.h"
#include "xor-permutation.h"

namespace {

using namespace zarvo_test;
using zarvodic::XorPermutation;

TEST(XorPermutationTest, MovesBitIToBitIXorK) {
  std::mt19937_64 rng(7);
  std::vector<std::uint64_t> words = {
      0, ~std::uint64_t(0), 1, std::uint64_t(1) << 63, 0x0123456789ABCDEFULL};
  for (int i = 0; i < 64; ++i) {
    words.push_back(std::uint64_t(1) << i);
    words.push_back(rng());
  }
  for (unsigned k = 0; k < 64; ++k) {
    const XorPermutation permutation(k);
    for (const std::uint64_t x : words) {
      std::uint64_t expected = 0;
      for (unsigned i = 0; i < 64; ++i) {
        expected |= ((x >> (i ^ k)) & 1) << i;
      }
      ASSERT_EQ(expected, permutation.Apply(x)) << "k " << k << " x " << x;
    }
  }
}

struct Shape {
  const char *name;
  unsigned seed;
  int num_of_keys;
  int min_length;
  int max_length;
  // How many distinct bytes keys start with, and how many the rest of a
  // key is drawn from.
  int num_of_first_bytes;
  int alphabet_size;
  // Groups of keys that give one state each a chosen number of labels,
  // from 1 to 256 (255 bytes and the end of a key).
  int num_of_wide_states;
  // The array grows past 2^21 units, so that some children are placed in
  // a block too far from their parent for a plain relative offset.
  bool far;
};

std::ostream &operator<<(std::ostream &os, const Shape &shape) {
  return os << shape.name;
}

// count distinct bytes from 1 to 255, spread over the range.
std::vector<char> SomeBytes(std::mt19937 *rng, int count) {
  std::vector<char> bytes;
  for (int b = 1; b < 256; ++b) {
    bytes.push_back(static_cast<char>(b));
  }
  std::shuffle(bytes.begin(), bytes.end(), *rng);
  bytes.resize(static_cast<SizeType>(count));
  return bytes;
}

Entries KeysOf(const Shape &shape) {
  std::mt19937 rng(shape.seed);
  auto uniform = [&rng](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  };
  const std::vector<char> first_bytes =
      SomeBytes(&rng, shape.num_of_first_bytes);
  const std::vector<char> alphabet = SomeBytes(&rng, shape.alphabet_size);
  auto key_from = [&](std::string key, int length) {
    while (static_cast<int>(key.size()) < length) {
      key +=
          alphabet[static_cast<SizeType>(uniform(0, shape.alphabet_size - 1))];
    }
    return key;
  };

  Entries entries;
  for (int i = 0; i < shape.num_of_keys; ++i) {
    const std::string first(1, first_bytes[static_cast<SizeType>(
                                   uniform(0, shape.num_of_first_bytes - 1))]);
    entries.emplace_back(
        key_from(first, uniform(shape.min_length, shape.max_length)),
        uniform(0, 2));
  }
  const std::vector<char> every_byte = SomeBytes(&rng, 255);
  for (int i = 0; i < shape.num_of_wide_states; ++i) {
    // Mostly narrow states, now and then one of every width up to 256.
    const int num_of_labels = uniform(0, 3) ? uniform(1, 8) : uniform(1, 256);
    const std::string prefix = key_from(std::string(), uniform(1, 5));
    std::vector<char> labels = every_byte;
    std::shuffle(labels.begin(), labels.end(), rng);
    const int num_of_bytes = std::min(num_of_labels, 255);
    for (int j = 0; j < num_of_bytes; ++j) {
      entries.emplace_back(
          key_from(prefix + labels[static_cast<SizeType>(j)],
                   static_cast<int>(prefix.size()) + uniform(1, 4)),
          uniform(0, 2));
    }
    if (num_of_labels == 256) {
      entries.emplace_back(prefix, uniform(0, 2));
    }
  }
  return SortedByKey(entries);
}

// Node units whose relative offset took the extended form.
SizeType NumOfExtendedOffsets(const Dictionary &dic) {
  SizeType count = 0;
  for (SizeType i = 0; i < dic.size(); ++i) {
    const BaseType base = dic.units()[i].base();
    if (!(base & DictionaryUnit::IS_LEAF_BIT) &&
        (base & DictionaryUnit::EXTENSION_BIT)) {
      ++count;
    }
  }
  return count;
}

class DictionaryBuilderTest : public ::testing::TestWithParam<Shape> {};

TEST_P(DictionaryBuilderTest, SameUnitsAsSlotBySlotSearch) {
  const Shape &shape = GetParam();
  Zarvo zarvo;
  ASSERT_TRUE(BuildZarvo(KeysOf(shape), &zarvo));

  Dictionary expected;
  BaseType expected_unused = 0;
  ASSERT_TRUE(
      ReferenceDictionaryBuilder::Build(zarvo, &expected, &expected_unused));
  Dictionary dic;
  BaseType unused = 0;
  ASSERT_TRUE(DictionaryBuilder::Build(zarvo, &dic, &unused));

  ASSERT_EQ(expected.size(), dic.size());
  EXPECT_EQ(expected_unused, unused);
  for (SizeType i = 0; i < dic.size(); ++i) {
    ASSERT_EQ(expected.units()[i].base(), dic.units()[i].base())
        << "unit " << i << " of " << dic.size();
  }

  // The shape reaches what it is meant to: frozen blocks, and far
  // placements where asked for.
  EXPECT_GT(dic.size(), SizeType(DictionaryBuilder::UNFIXED_SIZE));
  if (shape.far) {
    EXPECT_GT(dic.size(), SizeType(DictionaryUnit::OFFSET_MAX));
    EXPECT_GT(NumOfExtendedOffsets(dic), SizeType(0));
  }
}

// name, seed, keys, lengths, first bytes, alphabet, wide states, far
const Shape kShapes[] = {
    {"ShortFewFirstBytes", 1, 30000, 1, 6, 3, 12, 0, false},
    {"ShortManyFirstBytes", 2, 30000, 1, 6, 255, 40, 0, false},
    {"LongFewFirstBytes", 3, 20000, 20, 80, 2, 5, 0, false},
    {"WideStates", 4, 2000, 1, 4, 30, 30, 6000, false},
    {"WideStatesEveryByte", 5, 5000, 2, 10, 255, 255, 3000, false},
    {"LongManyFirstBytesFar", 6, 90000, 10, 50, 200, 30, 2000, true},
    {"LongOneFirstByteFar", 7, 90000, 20, 50, 1, 8, 0, true},
};

INSTANTIATE_TEST_SUITE_P(
    Shapes, DictionaryBuilderTest, ::testing::ValuesIn(kShapes),
    [](const ::testing::TestParamInfo<Shape> &shape_info) {
      return std::string(shape_info.param.name);
    });

}  // namespace
