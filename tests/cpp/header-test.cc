// The umbrella header alone is enough for the whole pipeline: build the
// automaton, the dictionary and the guide, look keys up, complete, and
// serve an image from memory. Every core header is also compiled alone
// into this program (see CMakeLists.txt).
#include "zarvodic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(UmbrellaHeaderTest, BuildsLooksUpCompletesAndMaps) {
  zarvodic::ZarvoBuilder builder;
  for (const char *key : {"ab", "abc", "b"}) {
    ASSERT_TRUE(builder.Insert(key, std::strlen(key), 7));
  }
  zarvodic::Zarvo zarvo;
  ASSERT_TRUE(builder.Finish(&zarvo));
  zarvodic::Dictionary dic;
  zarvodic::Guide guide;
  ASSERT_TRUE(zarvodic::DictionaryBuilder::Build(zarvo, &dic));
  ASSERT_TRUE(zarvodic::GuideBuilder::Build(zarvo, dic, &guide));
  EXPECT_EQ(7, dic.Find("abc"));
  EXPECT_EQ(-1, dic.Find("a"));

  std::ostringstream output;
  ASSERT_TRUE(dic.Write(&output) && guide.Write(&output));
  const std::string image = output.str();
  std::vector<zarvodic::BaseType> storage(image.size() / 4 + 1);
  std::memcpy(storage.data(), image.data(), image.size());
  zarvodic::Dictionary mapped_dic;
  zarvodic::Guide mapped_guide;
  zarvodic::SizeType dic_length = 0;
  zarvodic::SizeType guide_length = 0;
  ASSERT_TRUE(mapped_dic.Map(storage.data(), image.size(), &dic_length));
  ASSERT_TRUE(mapped_guide.Map(reinterpret_cast<const char *>(storage.data()) +
                                   dic_length,
                               image.size() - dic_length, &guide_length));
  EXPECT_EQ(image.size(), dic_length + guide_length);

  zarvodic::Completer completer(mapped_dic, mapped_guide);
  zarvodic::BaseType index = mapped_dic.root();
  ASSERT_TRUE(mapped_dic.Follow("a", &index));
  completer.Start(index, "a");
  std::vector<std::string> keys;
  while (completer.Next()) {
    keys.emplace_back(completer.key(), completer.length());
  }
  EXPECT_EQ((std::vector<std::string>{"ab", "abc"}), keys);
}

}  // namespace
