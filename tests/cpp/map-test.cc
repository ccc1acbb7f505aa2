// Serving dictionary and guide images from memory without copying them.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test-util.h"

namespace {

using namespace zarvo_test;

// Kept in byte order, because the whole list is compared with the entries the walk collects. Some
// keys are prefixes of others, so the walk must report a key and still go on below it.
const Entries WORDS = {{"a", 1}, {"ab", 2}, {"abc", 3}, {"b", 4}, {"bcd", 5}};

// An image copied to storage aligned for the units, at a chosen distance
// from an aligned address.
struct Placed {
  // The division rounds down, so one extra unit covers the remainder and the other leaves room for
  // the shift. An 8-byte image at shift 1 needs 9 bytes and gets 4 units, 16 bytes.
  Placed(const std::string &image, SizeType shift)
      : storage(image.size() / 4 + 2), bytes(nullptr) {
    bytes = reinterpret_cast<char *>(storage.data()) + shift;
    std::memcpy(bytes, image.data(), image.size());
  }
  // Owns the memory that bytes points into. Mapped objects use it without a copy, so a Placed must
  // outlive them.
  std::vector<BaseType> storage;
  char *bytes;
};

TEST(MapTest, MappedImagesAnswerLikeReadOnes) {
  KeySet keys(WORDS);
  ASSERT_TRUE(keys.ok);
  const std::string image = ImageOf(keys.dic) + ImageOf(keys.guide);
  Placed placed(image, 0);

  Dictionary dic;
  Guide guide;
  SizeType dic_length = 0;
  SizeType guide_length = 0;
  ASSERT_TRUE(dic.Map(placed.bytes, image.size(), &dic_length));
  // The images lie back to back, so the length reported by the first Map is where the guide
  // begins.
  ASSERT_TRUE(guide.Map(placed.bytes + dic_length, image.size() - dic_length,
                        &guide_length));
  EXPECT_EQ(keys.dic.file_size(), dic_length);
  EXPECT_EQ(image.size(), dic_length + guide_length);

  // No copy: the units are the image's own bytes.
  EXPECT_EQ(static_cast<const void *>(placed.bytes + 4),
            static_cast<const void *>(dic.units()));
  EXPECT_EQ(ImageOf(keys.dic), ImageOf(dic));
  EXPECT_EQ(ImageOf(keys.guide), ImageOf(guide));
  Walk walk = Enumerate(dic, guide, dic.root(), "");
  EXPECT_TRUE(walk.finished);
  EXPECT_EQ(WORDS, walk.entries);
}

struct BadMapCase {
  const char *name;
  std::string image;
  SizeType shift;
};

class BadMapTest : public testing::TestWithParam<BadMapCase> {};

TEST_P(BadMapTest, FailsAndKeepsTheDictionary) {
  KeySet keys(WORDS);
  ASSERT_TRUE(keys.ok);
  const std::string before = ImageOf(keys.dic);
  Placed placed(GetParam().image, GetParam().shift);
  // An arbitrary value that must survive: a failed Map leaves the length untouched as well as the
  // dictionary.
  SizeType consumed = 12345;
  EXPECT_FALSE(keys.dic.Map(placed.bytes, GetParam().image.size(), &consumed));
  EXPECT_EQ(12345u, consumed);
  EXPECT_EQ(before, ImageOf(keys.dic));
}

// Count 2 needs 4 + 2 * 4 = 12 bytes but has 8. For the huge count, 4 + 4 * 0xFFFFFFFF would wrap
// to 0 in 32 bits and seem to fit. The last image is complete and is refused only because shift 1
// puts its unit 5 bytes past an aligned address.
INSTANTIATE_TEST_SUITE_P(
    Images, BadMapTest,
    testing::Values(
        BadMapCase{"empty", "", 0},
        BadMapCase{"short_count", Bytes({1, 0, 0}), 0},
        BadMapCase{"count_past_end", Bytes({2, 0, 0, 0, 1, 2, 3, 4}), 0},
        BadMapCase{"huge_count", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}),
                   0},
        BadMapCase{"misaligned_units", Bytes({1, 0, 0, 0, 0, 4, 0, 0}), 1}),
    CaseName());

TEST(MapTest, CountZeroMapsToNoUnits) {
  KeySet keys(WORDS);
  const std::string image = Bytes({0, 0, 0, 0});
  Placed placed(image, 0);
  SizeType consumed = 0;
  // Unlike a refused image, an empty one is accepted and replaces the five words the dictionary
  // held.
  ASSERT_TRUE(keys.dic.Map(placed.bytes, image.size(), &consumed));
  EXPECT_EQ(4u, consumed);
  EXPECT_EQ(0u, keys.dic.size());
  EXPECT_FALSE(keys.dic.Contains("a", 1));
}

// Guide entries are bytes, so a guide maps at any address.
TEST(MapTest, GuideMapsAtAnyAddress) {
  KeySet keys(WORDS);
  const std::string image = ImageOf(keys.guide);
  Placed placed(image, 1);
  Guide guide;
  SizeType consumed = 0;
  ASSERT_TRUE(guide.Map(placed.bytes, image.size(), &consumed));
  EXPECT_EQ(image, ImageOf(guide));
}

}  // namespace
