// Writes the seed corpora of the two fuzzers from a word list:
//
//   make-corpus WORDS IMAGE_DIR BUILDER_DIR
//
// IMAGE_DIR gets real images of every form the classes save: a dictionary
// alone (plain and integer-valued key sets), a dictionary followed by its
// guide (completion classes), and payload-style key sets whose keys are
// key, separator 0x01, base64 payload text and newline; some are followed
// by a few query keys. BUILDER_DIR gets key lists for the builder fuzzer:
// an options byte, then newline-separated keys. The picks are fixed, so
// the corpora are the same on every run.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dictionary-builder.h"
#include "guide-builder.h"
#include "zarvo-builder.h"

namespace {

using zarvodic::Dictionary;
using zarvodic::DictionaryBuilder;
using zarvodic::Guide;
using zarvodic::GuideBuilder;
using zarvodic::SizeType;
using zarvodic::ValueType;
using zarvodic::Zarvo;
using zarvodic::ZarvoBuilder;

using Entry = std::pair<std::string, ValueType>;

// libFuzzer is run with inputs of at most this many bytes.
const SizeType MAX_SEED_SIZE = 65536;

// Both corpora draw from one generator of this class, so each draw shifts all later ones: an extra
// call to Next anywhere changes every seed picked after it. The constant seed, the standard's
// fixed mt19937 sequence and plain % instead of a library distribution, whose results may differ
// between libraries, keep the picks equal across platforms too.
class Picker {
 public:
  explicit Picker(const std::vector<std::string> &words)
      : words_(words), rng_(20240607u) {}

  std::uint32_t Next() { return static_cast<std::uint32_t>(rng_()); }

  // count distinct words in byte order, drawn from those that pass keep.
  template <typename KEEP>
  std::vector<std::string> Words(SizeType count, KEEP keep) {
    std::vector<std::string> pool;
    for (const std::string &word : words_) {
      if (keep(word)) {
        pool.push_back(word);
      }
    }
    std::vector<std::string> picked;
    // Draws are made with replacement, so the result can be shorter than count once repeats are
    // dropped. The test for an empty pool keeps the % below from dividing by zero, for example
    // when the list has no non-ASCII word; the result is then empty.
    for (SizeType i = 0; i < count && !pool.empty(); ++i) {
      picked.push_back(pool[Next() % pool.size()]);
    }
    std::sort(picked.begin(), picked.end());
    // std::unique drops only adjacent equal strings, so the sort has to come first.
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
    return picked;
  }

  std::vector<std::string> Words(SizeType count) {
    return Words(count, [](const std::string &) { return true; });
  }

 private:
  // Held by reference: the word list must outlive the picker and stay unchanged while it is in
  // use.
  const std::vector<std::string> &words_;
  std::mt19937 rng_;
};

// Each group of up to three bytes becomes four characters. The single byte 0x4D gives group
// 0x4D0000, digits 19 and 16, and so "TQ==" plus the newline. Empty input gives the newline alone.
std::string Base64Line(const std::string &bytes) {
  static const char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (SizeType i = 0; i < bytes.size(); i += 3) {
    // The cast to an unsigned byte comes before the shift; where char is signed, a byte from 0x80
    // up would otherwise spread its sign bits over the whole group.
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) {
      group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    }
    if (i + 2 < bytes.size()) {
      group |= static_cast<std::uint8_t>(bytes[i + 2]);
    }
    text.push_back(ALPHABET[(group >> 18) & 63]);
    text.push_back(ALPHABET[(group >> 12) & 63]);
    text.push_back(i + 1 < bytes.size() ? ALPHABET[(group >> 6) & 63] : '=');
    text.push_back(i + 2 < bytes.size() ? ALPHABET[group & 63] : '=');
  }
  return text + "\n";
}

// The stored form of a (key, payload) pair of the payload classes.
std::string RawKey(const std::string &key, const std::string &payload) {
  return key + '\x01' + Base64Line(payload);
}

std::string RandomBytes(Picker *picker, SizeType length) {
  std::string bytes;
  for (SizeType i = 0; i < length; ++i) {
    bytes.push_back(static_cast<char>(picker->Next() & 0xFF));
  }
  return bytes;
}

// Two little-endian 32-bit fields, like records packed with "<II".
std::string Record(Picker *picker) {
  std::string record;
  for (int field = 0; field < 2; ++field) {
    const std::uint32_t value = picker->Next() % 100000;
    for (int i = 0; i < 4; ++i) {
      // Lowest byte first: 99999 is 0x1869F and is stored as 9F 86 01 00.
      record.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
  }
  return record;
}

// ZERO takes nothing from the picker, while RANDOM takes one number per key, so changing a form's
// choice also changes the seeds written after it.
enum class Values { ZERO, RANDOM };

std::vector<Entry> WithValues(const std::vector<std::string> &keys,
                              Values values, Picker *picker) {
  std::vector<Entry> entries;
  for (const std::string &key : keys) {
    entries.emplace_back(
        key, values == Values::RANDOM
                 ? static_cast<ValueType>(picker->Next() & 0x7FFFFFFFu)
                 : 0);
  }
  return entries;
}

// The serialized object of a key set: the dictionary image, followed by
// the guide image when with_guide.
bool ImageOf(std::vector<Entry> entries, bool with_guide, std::string *image) {
  // Payload keys arrive with the payloads of one word in the order they were drawn, so sorting the
  // words alone is not enough to insert in ascending order. Equal keys, as when a word gets the
  // empty payload twice, are kept. The vector is a copy, so the caller's order is untouched.
  std::sort(entries.begin(), entries.end());
  ZarvoBuilder builder;
  for (const Entry &entry : entries) {
    if (!builder.Insert(entry.first.data(), entry.first.size(),
                        entry.second)) {
      return false;
    }
  }
  Zarvo zarvo;
  Dictionary dic;
  Guide guide;
  // The steps depend on each other: the dictionary is built from the finished zarvo, and the guide
  // from both. The guide is built even when it will not be written, so a failure there fails the
  // plain forms as well.
  if (!builder.Finish(&zarvo) || !DictionaryBuilder::Build(zarvo, &dic) ||
      !GuideBuilder::Build(zarvo, dic, &guide)) {
    return false;
  }
  std::ostringstream output;
  if (!dic.Write(&output) || (with_guide && !guide.Write(&output))) {
    return false;
  }
  *image = output.str();
  return true;
}

// Writes a seed unless it is too long for the fuzzers; counts those
// written in *num_written.
bool WriteFile(const std::string &path, const std::string &bytes,
               SizeType *num_written) {
  // Skipping a long seed counts as success, so the caller carries on; only its total shows that
  // fewer files were written.
  if (bytes.size() > MAX_SEED_SIZE) {
    return true;
  }
  std::ofstream output(path, std::ios::binary);
  output.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open is caught here too, since writing to a stream that did not open leaves it in the
  // failed state.
  if (!output) {
    std::cerr << "make-corpus: cannot write " << path << "\n";
    return false;
  }
  ++*num_written;
  return true;
}

// The newline goes between lines, not after the last: "a" and "b" give "a\nb", and no lines give
// an empty string.
std::string JoinLines(const std::vector<std::string> &lines) {
  std::string text;
  for (SizeType i = 0; i < lines.size(); ++i) {
    text += (i ? "\n" : "") + lines[i];
  }
  return text;
}

bool IsAscii(const std::string &word) {
  return std::all_of(word.begin(), word.end(),
                     [](char c) { return (c & 0x80) == 0; });
}

// Each of the six forms gets ten key sets: six sizes in ASCII and the four sizes from 3 up in
// non-ASCII. With the query variants that makes at most 120 files.
bool WriteImageSeeds(Picker *picker, const std::string &dir) {
  struct Form {
    const char *name;
    bool with_guide;
    Values values;
    bool payloads;
    bool records;
  };
  const Form forms[] = {
      {"plain", false, Values::ZERO, false, false},
      {"completion", true, Values::ZERO, false, false},
      {"int", false, Values::RANDOM, false, false},
      {"int-completion", true, Values::RANDOM, false, false},
      {"bytes", true, Values::ZERO, true, false},
      {"record", true, Values::ZERO, true, true},
  };
  const SizeType sizes[] = {0, 1, 3, 20, 150, 600};

  SizeType num_written = 0;
  for (const Form &form : forms) {
    for (SizeType size : sizes) {
      for (bool utf8 : {false, true}) {
        if (utf8 && size < 3) {
          continue;
        }
        std::vector<std::string> words =
            utf8 ? picker->Words(
                       size, [](const std::string &w) { return !IsAscii(w); })
                 : picker->Words(size, IsAscii);
        std::vector<std::string> keys;
        if (form.payloads) {
          for (const std::string &word : words) {
            // A form's size counts words, not keys: with one to three payloads each, 600 words can
            // become 1800 keys.
            const SizeType num_of_payloads = 1 + picker->Next() % 3;
            for (SizeType i = 0; i < num_of_payloads; ++i) {
              keys.push_back(
                  RawKey(word, form.records
                                   ? Record(picker)
                                   : RandomBytes(picker, picker->Next() % 9)));
            }
          }
        } else {
          keys = words;
        }
        std::string image;
        if (!ImageOf(WithValues(keys, form.values, picker), form.with_guide,
                     &image)) {
          std::cerr << "make-corpus: cannot build the " << form.name
                    << " key set\n";
          return false;
        }
        const std::string name = dir + "/" + form.name + "-" +
                                 std::to_string(size) + (utf8 ? "-utf8" : "");
        if (!WriteFile(name, image, &num_written)) {
          return false;
        }
        // The same image with query keys after it, half of them stored.
        std::vector<std::string> queries = picker->Words(4);
        // The bound on words.size() also keeps the % from dividing by zero for an empty key set.
        // For payload forms the query is the bare word, without separator or payload.
        for (SizeType i = 0; i < 4 && i < words.size(); ++i) {
          queries.push_back(words[picker->Next() % words.size()]);
        }
        if (!WriteFile(name + "-queries", image + JoinLines(queries),
                       &num_written)) {
          return false;
        }
      }
    }
  }
  std::cout << "make-corpus: " << num_written << " images in " << dir << "\n";
  return true;
}

// The lists are gathered in memory first and written at the end. The name given to add becomes the
// file name, so it must be unique or a later seed overwrites an earlier one.
bool WriteBuilderSeeds(Picker *picker, const std::string &dir) {
  std::vector<std::pair<std::string, std::string> > seeds;
  const auto add = [&seeds](const std::string &name, std::uint8_t options,
                            const std::vector<std::string> &lines) {
    seeds.emplace_back(name, std::string(1, static_cast<char>(options)) +
                                 JoinLines(lines));
  };

  for (SizeType size : {1, 10, 100, 800}) {
    const std::string suffix = "-" + std::to_string(size);
    // One draw serves most lists of this size, so they differ only in options byte, order or
    // repeats; the utf8 list draws its own words.
    std::vector<std::string> sorted = picker->Words(size, IsAscii);
    add("sorted" + suffix, 0x18, sorted);
    add("sorted-values-twice" + suffix, 0x59, sorted);
    add("as-given" + suffix, 0x1B, sorted);
    add("small-table" + suffix, 0x05, sorted);

    std::vector<std::string> shuffled = sorted;
    // A Fisher-Yates shuffle written out, because std::shuffle may order the same draws
    // differently in another library. Lists of zero or one key skip the loop.
    for (SizeType i = shuffled.size(); i > 1; --i) {
      std::swap(shuffled[i - 1], shuffled[picker->Next() % i]);
    }
    add("shuffled" + suffix, 0x19, shuffled);
    add("shuffled-as-given" + suffix, 0x1B, shuffled);

    std::vector<std::string> repeated = shuffled;
    // Ten distinct keys become fifteen lines; a single key gets no repeat, since 1 / 2 is 0.
    repeated.insert(repeated.end(), sorted.begin(),
                    sorted.begin() + sorted.size() / 2);
    add("repeated" + suffix, 0x39, repeated);

    add("utf8" + suffix, 0x19,
        picker->Words(size, [](const std::string &w) { return !IsAscii(w); }));

    std::vector<std::string> raw_keys;
    for (const std::string &word : sorted) {
      raw_keys.push_back(
          RawKey(word, RandomBytes(picker, picker->Next() % 6)));
    }
    for (std::string &raw_key : raw_keys) {
      // RawKey ends in a newline even for an empty payload, so there is always one to remove.
      raw_key.pop_back();  // the newline would split the line
    }
    add("payloads" + suffix, 0x18, raw_keys);
  }

  std::vector<std::string> chain;
  for (SizeType length = 1; length <= 60; ++length) {
    chain.push_back(std::string(length, 'a'));
  }
  add("prefix-chain", 0x19, chain);
  add("long-key", 0x18, {std::string(3000, 'x'), "x", "xy"});
  // The explicit length 3 keeps the zero byte and the "d" after it; built from the literal alone,
  // the string would end at "c".
  add("bad-keys", 0x5B,
      {"b", "", "a", std::string("c\0d", 3), "c", "c", "\xff", "\x01"});
  // Gives 254 keys with distinct first bytes, 1 to 255 without the newline, which would split a
  // key in two.
  add("all-bytes", 0x19, [] {
    std::vector<std::string> keys;
    for (int byte = 1; byte < 256; ++byte) {
      if (byte != '\n') {
        keys.push_back(std::string(1, static_cast<char>(byte)) + "k");
      }
    }
    return keys;
  }());
  // The file holds the options byte and nothing else.
  add("empty", 0x18, {});

  SizeType num_written = 0;
  for (const auto &seed : seeds) {
    if (!WriteFile(dir + "/" + seed.first, seed.second, &num_written)) {
      return false;
    }
  }
  std::cout << "make-corpus: " << num_written << " key lists in " << dir
            << "\n";
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::cerr << "usage: make-corpus WORDS IMAGE_DIR BUILDER_DIR\n";
    return 2;
  }
  std::ifstream input(argv[1]);
  if (!input) {
    std::cerr << "make-corpus: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::vector<std::string> words;
  for (std::string line; std::getline(input, line);) {
    if (!line.empty()) {
      words.push_back(line);
    }
  }
  // Without this stop the run would still succeed, because Words returns nothing from an empty
  // pool, and the image seeds would all be of empty key sets.
  if (words.empty()) {
    std::cerr << "make-corpus: no words in " << argv[1] << "\n";
    return 1;
  }
  Picker picker(words);
  // The order matters: the key lists continue the random sequence where the images left it, and
  // they are not written if the images fail.
  return WriteImageSeeds(&picker, argv[2]) &&
                 WriteBuilderSeeds(&picker, argv[3])
             ? 0
             : 1;
}
