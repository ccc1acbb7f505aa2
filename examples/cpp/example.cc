// Builds a small key set with values, looks keys up, lists the keys below
// a prefix and saves the result as an image the module zarvo can load
// (IntCompletionZARVO: the dictionary image, then the guide image).

#include <cstdio>
#include <cstring>
#include <fstream>

#include "completer.h"
#include "dictionary-builder.h"
#include "guide-builder.h"
#include "zarvo-builder.h"

int main(int argc, char **argv) {
  // The builder needs its keys in ascending byte order.
  const struct {
    const char *key;
    zarvodic::ValueType value;
  } entries[] = {{"apple", 3}, {"applet", 1}, {"apply", 4}, {"banana", 2}};

  zarvodic::ZarvoBuilder builder;
  for (const auto &entry : entries) {
    if (!builder.Insert(entry.key, std::strlen(entry.key), entry.value)) {
      std::fprintf(stderr, "cannot insert %s\n", entry.key);
      return 1;
    }
  }
  zarvodic::Zarvo zarvo;
  builder.Finish(&zarvo);

  zarvodic::Dictionary dic;
  zarvodic::Guide guide;
  if (!zarvodic::DictionaryBuilder::Build(zarvo, &dic) ||
      !zarvodic::GuideBuilder::Build(zarvo, dic, &guide)) {
    std::fprintf(stderr, "cannot build the dictionary\n");
    return 1;
  }

  for (const char *key : {"apple", "apricot"}) {
    std::printf("lookup %s: %d\n", key, static_cast<int>(dic.Find(key)));
  }

  const char prefix[] = "appl";
  zarvodic::BaseType index = dic.root();
  if (dic.Follow(prefix, &index)) {
    zarvodic::Completer completer(dic, guide);
    completer.Start(index, prefix);
    while (completer.Next()) {
      std::printf("complete %s: %s %d\n", prefix, completer.key(),
                  static_cast<int>(completer.value()));
    }
  }

  if (argc > 1) {
    std::ofstream file(argv[1], std::ios::binary);
    dic.Write(&file);
    guide.Write(&file);
    if (!file) {
      std::fprintf(stderr, "cannot write %s\n", argv[1]);
      return 1;
    }
  }
  return 0;
}
