// The storage that the dictionary and the guide share: Read copies an
// image into owned units, Map serves it in place and owns nothing, Clear
// and SwapUnitsBuf let go of either, and a failed Read or Map keeps what
// was there, mapped or owned.
#include <cstring>
#include <string>
#include <vector>

#include "test-util.h"

namespace {

using namespace zarvo_test;

template <typename ARRAY>
class UnitArrayTest : public testing::Test {
 protected:
  typedef typename ARRAY::UnitType Unit;

  // count units of arbitrary content, distinct for each seed.
  static std::vector<Unit> UnitsOf(SizeType count, int seed) {
    std::string bytes;
    for (SizeType i = 0; i < count * sizeof(Unit); ++i) {
      bytes.push_back(static_cast<char>(seed + 7 * i));
    }
    std::vector<Unit> units(count);
    std::memcpy(units.data(), bytes.data(), bytes.size());
    return units;
  }

  // An image copied to storage aligned for any unit.
  struct Placed {
    explicit Placed(const std::string &image)
        : storage(image.size() / sizeof(BaseType) + 1), size(image.size()) {
      std::memcpy(storage.data(), image.data(), image.size());
    }
    const char *bytes() const {
      return reinterpret_cast<const char *>(storage.data());
    }
    // Whether array's units lie in this image.
    bool Holds(const ARRAY &array) const {
      const char *units = reinterpret_cast<const char *>(array.units());
      return units == bytes() + sizeof(BaseType);
    }
    std::vector<BaseType> storage;
    SizeType size;
  };

  const std::string image_a_ = ImageFromUnits(UnitsOf(5, 1));
  const std::string image_b_ = ImageFromUnits(UnitsOf(3, 2));
};

using Arrays = testing::Types<Dictionary, Guide>;
TYPED_TEST_SUITE(UnitArrayTest, Arrays);

TYPED_TEST(UnitArrayTest, ReadCopiesAndMapServesTheImageInPlace) {
  typename TestFixture::Placed placed(this->image_a_);
  TypeParam array;
  ASSERT_TRUE(LoadImage(this->image_a_, &array));
  EXPECT_EQ(5u, array.size());
  EXPECT_EQ(5 * sizeof(*array.units()), array.total_size());
  EXPECT_EQ(this->image_a_.size(), array.file_size());
  EXPECT_EQ(this->image_a_, ImageOf(array));

  SizeType consumed = 0;
  ASSERT_TRUE(array.Map(placed.bytes(), placed.size, &consumed));
  EXPECT_EQ(placed.size, consumed);
  EXPECT_TRUE(placed.Holds(array));
  EXPECT_EQ(this->image_a_, ImageOf(array));

  // A Read after the Map owns its units again.
  ASSERT_TRUE(LoadImage(this->image_b_, &array));
  EXPECT_FALSE(placed.Holds(array));
  EXPECT_EQ(this->image_b_, ImageOf(array));
}

TYPED_TEST(UnitArrayTest, SwapUnitsBufTakesTheVectorAndHandsBackTheOwnedOne) {
  auto units = TestFixture::UnitsOf(5, 1);
  const auto *data = units.data();
  TypeParam array;
  array.SwapUnitsBuf(&units);
  EXPECT_TRUE(units.empty());
  EXPECT_EQ(data, array.units());
  EXPECT_EQ(this->image_a_, ImageOf(array));

  units = TestFixture::UnitsOf(3, 2);
  array.SwapUnitsBuf(&units);
  EXPECT_EQ(this->image_a_, ImageFromUnits(units));
  EXPECT_EQ(this->image_b_, ImageOf(array));

  // A mapped image is not owned: swapping hands back nothing.
  typename TestFixture::Placed placed(this->image_a_);
  SizeType consumed = 0;
  ASSERT_TRUE(array.Map(placed.bytes(), placed.size, &consumed));
  units.clear();
  array.SwapUnitsBuf(&units);
  EXPECT_TRUE(units.empty());
  EXPECT_EQ(0u, array.size());
  EXPECT_EQ(nullptr, array.units());
}

TYPED_TEST(UnitArrayTest, ClearEmptiesOwnedAndMappedUnits) {
  typename TestFixture::Placed placed(this->image_a_);
  for (bool mapped : {false, true}) {
    SCOPED_TRACE(mapped ? "mapped" : "read");
    TypeParam array;
    SizeType consumed = 0;
    ASSERT_TRUE(mapped ? array.Map(placed.bytes(), placed.size, &consumed)
                       : LoadImage(this->image_a_, &array));
    array.Clear();
    EXPECT_EQ(0u, array.size());
    EXPECT_EQ(nullptr, array.units());
    EXPECT_EQ(sizeof(BaseType), array.file_size());
    EXPECT_EQ(Bytes({0, 0, 0, 0}), ImageOf(array));
  }
}

TYPED_TEST(UnitArrayTest, FailedReadOrMapKeepsTheMappedImage) {
  typename TestFixture::Placed placed(this->image_a_);
  TypeParam array;
  SizeType consumed = 0;
  ASSERT_TRUE(array.Map(placed.bytes(), placed.size, &consumed));

  const std::string cut = this->image_b_.substr(0, this->image_b_.size() - 1);
  EXPECT_FALSE(LoadImage(cut, &array));
  typename TestFixture::Placed cut_placed(cut);
  consumed = 12345;
  EXPECT_FALSE(array.Map(cut_placed.bytes(), cut_placed.size, &consumed));
  EXPECT_EQ(12345u, consumed);

  EXPECT_TRUE(placed.Holds(array));
  EXPECT_EQ(this->image_a_, ImageOf(array));
}

}  // namespace
