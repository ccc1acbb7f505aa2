// Fuzzes the readers and queries of the core on arbitrary images: the
// input is read as a dictionary image, then (optionally) a guide image;
// whatever follows is a newline-separated list of extra query keys and
// start indices. The keys also make up texts to scan.
//
// The images are read through seekable and unseekable streams and mapped
// in place, and all three must agree. The queries then run on the mapped
// images, which lie in libFuzzer's buffer of exactly the input's length,
// so the sanitizers catch any read past the input. Every query must end
// and agree with the other entry points to the same answer; an image that
// reads back must write the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "batch-walker.h"
#include "bounded-walk.h"
#include "completer.h"
#include "dictionary.h"
#include "fuzz-support.h"
#include "guide.h"
#include "text-scanner.h"

namespace {

using namespace zarvo_fuzz;
using zarvodic::CharType;
using zarvodic::DictionaryUnit;
using zarvodic::Guide;
using zarvodic::GuideUnit;
using zarvodic::UCharType;

// Keys of the seed word lists and their neighbours, payload-style keys
// (key, separator 0x01, base64 text, newline), UTF-8 and edge bytes.
const std::string FIXED_KEYS[] = {
    "",
    "a",
    "A",
    "I",
    "s",
    "the",
    "zebra",
    "abc",
    "aardvark",
    "zygote",
    "\x01",
    "a\x01",
    "the\x01",
    "a\x01"
    "AQI=\n",
    "\xc3",
    "\xc3\xa9",
    "\xc3\xa9"
    "clair",
    "\x7f",
    "\xff",
    "\xff\xff",
    std::string("a\0b", 3),
    std::string("\0", 1),
};

constexpr SizeType MAX_TAIL_KEYS = 16;
constexpr SizeType MAX_QUERY_LENGTH = 512;
constexpr SizeType MAX_KEYS_FROM_WALK = 8;
constexpr SizeType MAX_PREFIX_WALKS = 12;

// Every way of following a key must reach the same node and agree on
// whether it holds a value.
void CheckLookups(const Dictionary &dic, const std::string &key) {
  BaseType by_length = dic.root();
  const bool followed = dic.Follow(key.data(), key.size(), &by_length);
  BaseType by_byte = dic.root();
  SizeType num_followed = 0;
  while (num_followed < key.size() &&
         dic.Follow(key[num_followed], &by_byte)) {
    ++num_followed;
  }
  FUZZ_CHECK(followed == (num_followed == key.size()));
  FUZZ_CHECK(by_length == by_byte);
  FUZZ_CHECK(dic.Contains(key.data(), key.size()) ==
             (followed && dic.has_value(by_length)));

  // The zero-terminated forms stop at the first zero byte.
  const std::string head(key.c_str());
  BaseType by_string = dic.root();
  const bool followed_string = dic.Follow(head.c_str(), &by_string);
  BaseType by_head = dic.root();
  const bool followed_head = dic.Follow(head.data(), head.size(), &by_head);
  FUZZ_CHECK(followed_string == followed_head);
  FUZZ_CHECK(by_string == by_head);
  const ValueType found = dic.Find(head.c_str());
  if (followed_head && dic.has_value(by_head)) {
    FUZZ_CHECK(found == dic.value(by_head));
    FUZZ_CHECK(found >= 0);
  } else {
    FUZZ_CHECK(found == -1);
  }
}

// The walk of the prefixes query: follow one byte at a time and report
// every node on the way that holds a value.
void CheckPrefixWalk(const Dictionary &dic, const std::string &key) {
  BaseType index = dic.root();
  for (SizeType i = 0; i < key.size(); ++i) {
    if (!dic.Follow(key[i], &index)) {
      break;
    }
    FUZZ_CHECK(index < dic.size());
    if (dic.has_value(index)) {
      FUZZ_CHECK(dic.Contains(key.data(), i + 1));
      FUZZ_CHECK(dic.value(index) >= 0);
    }
  }
}

// The batch lookups of all the keys at once, at a width the vector
// rounds take and one they do not, answer as the single lookups.
template <std::size_t LANES>
void CheckBatchLookups(const Dictionary &dic,
                       const std::vector<std::string> &keys) {
  auto whole = [&](std::size_t i, const CharType **data, SizeType *length) {
    *data = keys[i].data();
    *length = keys[i].size();
    return true;
  };
  // FindMany reads the bytes it is given; Find stops at a zero byte.
  auto head = [&](std::size_t i, const CharType **data, SizeType *length) {
    *data = keys[i].c_str();
    *length = std::strlen(keys[i].c_str());
    return true;
  };
  std::vector<unsigned char> contained(keys.size(), 2);
  std::vector<ValueType> found(keys.size(), -2);
  zarvodic::ContainsMany<LANES>(dic, keys.size(), whole, contained.data());
  zarvodic::FindMany<LANES>(dic, keys.size(), head, found.data());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    FUZZ_CHECK(contained[i] ==
               (dic.Contains(keys[i].data(), keys[i].size()) ? 1 : 0));
    FUZZ_CHECK(found[i] == dic.Find(keys[i].c_str()));
  }
}

constexpr SizeType MAX_SCANNED_TEXT = 48;

bool IsTextBoundary(const std::string &text, SizeType position) {
  return position >= text.size() ||
         (static_cast<UCharType>(text[position]) & 0xC0) != 0x80;
}

// The scanner on a text, with a budget that pauses it every few steps: its
// matches are exactly the stored keys between two boundaries, and its
// tokens are the longest of them or single characters, joined the text.
// With the payload rule, every match is followed by a separator leading on.
void CheckScan(const Dictionary &dic, const Guide &guide, std::string text) {
  if (text.size() > MAX_SCANNED_TEXT) {
    text.resize(MAX_SCANNED_TEXT);
  }
  auto leaf = [&](BaseType index) { return dic.has_value(index); };
  std::vector<std::pair<SizeType, SizeType>> expected;
  for (SizeType i = 0; i < text.size(); ++i) {
    for (SizeType j = i + 1; j <= text.size(); ++j) {
      if ((i == 0 || IsTextBoundary(text, i)) && IsTextBoundary(text, j) &&
          dic.Contains(text.data() + i, j - i)) {
        expected.emplace_back(i, j);
      }
    }
  }
  auto scanner = zarvodic::ScanText(dic, text.data(), text.size(), leaf);
  using Scanner = decltype(scanner);
  std::vector<std::pair<SizeType, SizeType>> found;
  SizeType budget = 3;
  for (;;) {
    const Scanner::Status status = scanner.Next(&budget);
    if (status == Scanner::DONE) {
      break;
    }
    if (status == Scanner::PAUSED) {
      budget = 3;
      continue;
    }
    found.emplace_back(scanner.start(), scanner.end());
  }
  FUZZ_CHECK(found == expected);

  auto tokens = zarvodic::ScanText(dic, text.data(), text.size(), leaf);
  std::string joined;
  budget = 5;
  for (;;) {
    const Scanner::Status status = tokens.Longest(&budget);
    if (status == Scanner::DONE) {
      break;
    }
    if (status == Scanner::PAUSED) {
      budget = 5;
      continue;
    }
    const SizeType start = tokens.start();
    SizeType end = tokens.end();
    FUZZ_CHECK(start == joined.size() && end <= text.size());
    if (end == start) {
      end = tokens.NextBoundary(start);
    } else {
      FUZZ_CHECK(dic.Contains(text.data() + start, end - start));
    }
    joined.append(text, start, end - start);
    tokens.Seek(end);
  }
  FUZZ_CHECK(joined == text);

  auto payload = [&](BaseType index) {
    return dic.Follow('\x01', &index) && guide.child(index) != 0;
  };
  auto payloads = zarvodic::ScanText(dic, text.data(), text.size(), payload);
  budget = 1 << 20;
  while (payloads.Next(&budget) == decltype(payloads)::FOUND) {
    BaseType index = dic.root();
    FUZZ_CHECK(dic.Follow(text.data() + payloads.start(),
                          payloads.end() - payloads.start(), &index));
    FUZZ_CHECK(dic.Follow('\x01', &index) && guide.child(index) != 0);
  }
}

// Queries on a node nothing is known about, perhaps outside the arrays.
void CheckIndexQueries(const Dictionary &dic, const Guide &guide,
                       BaseType index) {
  if (index >= dic.size()) {
    FUZZ_CHECK(!dic.has_value(index));
  }
  FUZZ_CHECK(dic.value(index) >= 0);
  const UCharType labels[] = {guide.child(index), guide.sibling(index), 'a',
                              0x01, 0xFF};
  for (UCharType label : labels) {
    BaseType next = index;
    if (dic.Follow(static_cast<CharType>(label), &next)) {
      FUZZ_CHECK(next < dic.size());
      FUZZ_CHECK(dic.units()[next].label() == label);
    } else {
      FUZZ_CHECK(next == index);
    }
  }
}

// Reads the images through a seekable or an unseekable stream. Returns
// false when not even the dictionary reads; the guide is optional.
bool ReadImages(const std::uint8_t *data, SizeType size, bool seekable,
                Dictionary *dic, Guide *guide, bool *has_guide) {
  ByteStream input(data, size, seekable);
  if (!dic->Read(input.stream())) {
    FUZZ_CHECK(dic->size() == 0);
    return false;
  }
  *has_guide = guide->Read(input.stream());
  if (!*has_guide) {
    FUZZ_CHECK(guide->size() == 0);
  }
  return true;
}

// Mapping a dictionary image at an address its units cannot lie at
// fails and leaves the dictionary as it was.
void CheckMisalignedMap(const std::uint8_t *data, SizeType size,
                        Dictionary *dic) {
  const std::string before = ImageOf(*dic);
  std::vector<std::uint8_t> shifted(size + 1);
  std::memcpy(shifted.data() + 1, data, size);
  SizeType consumed = 0;
  FUZZ_CHECK(!dic->Map(shifted.data() + 1, size, &consumed));
  FUZZ_CHECK(ImageOf(*dic) == before);
}

// Reading a truncated image fails and leaves the structure as it was.
template <typename STRUCTURE>
void CheckTruncatedRead(const std::uint8_t *image, STRUCTURE *structure) {
  const std::string before = ImageOf(*structure);
  ByteStream truncated(image, structure->file_size() - 1, true);
  FUZZ_CHECK(!structure->Read(truncated.stream()));
  FUZZ_CHECK(ImageOf(*structure) == before);
}

std::vector<std::string> SplitLines(const std::uint8_t *data, SizeType size,
                                    SizeType max_lines) {
  std::vector<std::string> lines;
  const char *begin = reinterpret_cast<const char *>(data);
  const char *end = begin + size;
  while (begin != end && lines.size() < max_lines) {
    const char *newline = std::find(begin, end, '\n');
    lines.emplace_back(begin,
                       std::min<SizeType>(newline - begin, MAX_QUERY_LENGTH));
    begin = newline == end ? end : newline + 1;
  }
  return lines;
}

// Query keys near a stored key: itself, one byte shorter or longer, the
// part before a payload separator, and half of it.
void AddNeighbours(const std::string &stored, std::vector<std::string> *keys) {
  const std::string key = stored.substr(0, MAX_QUERY_LENGTH);
  keys->push_back(key);
  keys->push_back(key + "s");
  if (!key.empty()) {
    keys->push_back(key.substr(0, key.size() - 1));
    std::string bumped = key;
    bumped.back() = static_cast<char>(bumped.back() + 1);
    keys->push_back(bumped);
  }
  const SizeType separator = key.find('\x01');
  if (separator != std::string::npos) {
    keys->push_back(key.substr(0, separator + 1));
  }
  keys->push_back(key.substr(0, key.size() / 2));
}

// Walks from the deepest node that key leads to, with the bytes followed
// as the prefix.
void WalkBelow(Completer *completer, const Dictionary &dic,
               const std::string &key) {
  BaseType index = dic.root();
  SizeType num_followed = 0;
  while (num_followed < key.size() && dic.Follow(key[num_followed], &index)) {
    ++num_followed;
  }
  Walk(completer, dic, index, key.substr(0, num_followed));
}

// The structures a walk reads are replaced part way, as a reload does
// under a suspended generator. The completer need not give sensible keys
// afterwards, only stay inside the new arrays and end.
void CheckReloadDuringWalk(const Dictionary &dic, const Guide &guide,
                           BaseType choice) {
  Dictionary live_dic;
  std::vector<DictionaryUnit> units(dic.units(), dic.units() + dic.size());
  live_dic.SwapUnitsBuf(&units);
  Guide live_guide;
  std::vector<GuideUnit> entries(guide.units(), guide.units() + guide.size());
  live_guide.SwapUnitsBuf(&entries);

  Completer completer(live_dic, live_guide);
  completer.Start(live_dic.root());
  const SizeType steps_before = choice % 64;
  for (SizeType i = 0; i < steps_before && completer.Next(); ++i) {
  }

  switch ((choice >> 8) % 4) {
    case 0:
      units.assign(dic.units(), dic.units() + dic.size() / 2);
      live_dic.SwapUnitsBuf(&units);
      entries.assign(guide.units(), guide.units() + guide.size() / 2);
      live_guide.SwapUnitsBuf(&entries);
      break;
    case 1:
      live_guide.Clear();
      break;
    case 2:
      live_dic.Clear();
      break;
    default:
      units.assign(dic.units(), dic.units() + dic.size() / 4);
      live_dic.SwapUnitsBuf(&units);
      break;
  }
  for (SizeType i = 0; i < (SizeType(1) << 12) && completer.Next(); ++i) {
    FUZZ_CHECK(completer.key()[completer.length()] == '\0');
    FUZZ_CHECK(completer.value() >= 0);
  }
}

BaseType ReadWord(const std::uint8_t *data, SizeType size, SizeType i) {
  BaseType word = 0;
  if ((i + 1) * sizeof(word) <= size) {
    std::memcpy(&word, data + i * sizeof(word), sizeof(word));
  }
  return word;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  Dictionary dic;
  Guide guide;
  bool has_guide = false;
  const bool has_dic = ReadImages(data, size, true, &dic, &guide, &has_guide);

  // A stream that cannot tell its length reads the same units.
  Dictionary piped_dic;
  Guide piped_guide;
  bool piped_has_guide = false;
  FUZZ_CHECK(ReadImages(data, size, false, &piped_dic, &piped_guide,
                        &piped_has_guide) == has_dic);
  if (!has_dic) {
    return 0;
  }
  FUZZ_CHECK(piped_has_guide == has_guide);
  FUZZ_CHECK(ImageOf(piped_dic) == ImageOf(dic));
  FUZZ_CHECK(ImageOf(piped_guide) == ImageOf(guide));

  // Written back, the images are the bytes they were read from.
  const SizeType dic_end = dic.file_size();
  FUZZ_CHECK(dic_end <= size);
  FUZZ_CHECK(ImageOf(dic) ==
             std::string(reinterpret_cast<const char *>(data), dic_end));
  SizeType images_end = dic_end;
  if (has_guide) {
    images_end += guide.file_size();
    FUZZ_CHECK(images_end <= size);
    FUZZ_CHECK(ImageOf(guide) ==
               std::string(reinterpret_cast<const char *>(data) + dic_end,
                           guide.file_size()));
    CheckTruncatedRead(data + dic_end, &guide);
  }
  CheckTruncatedRead(data, &dic);

  // Mapped in place, the images hold the same units; from here on the
  // structures are served from the input itself.
  if (reinterpret_cast<std::uintptr_t>(data) % alignof(DictionaryUnit) == 0) {
    SizeType consumed = 0;
    FUZZ_CHECK(dic.Map(data, size, &consumed));
    FUZZ_CHECK(consumed == dic_end);
    FUZZ_CHECK(ImageOf(dic) == ImageOf(piped_dic));
    const bool mapped_guide =
        guide.Map(data + dic_end, size - dic_end, &consumed);
    FUZZ_CHECK(mapped_guide == has_guide);
    if (has_guide) {
      FUZZ_CHECK(dic_end + consumed == images_end);
      FUZZ_CHECK(ImageOf(guide) == ImageOf(piped_guide));
    }
    CheckMisalignedMap(data, size, &dic);
  }

  const std::uint8_t *tail = data + images_end;
  const SizeType tail_size = size - images_end;

  // Enumeration from the root; its first keys seed the queries below.
  Completer completer(dic, guide);
  const WalkResult from_root = Walk(&completer, dic, dic.root(), "");
  if (!has_guide || guide.size() == 0) {
    FUZZ_CHECK(from_root.complete && from_root.num_of_keys == 0);
  }
  // Started again, the completer begins from the same first key.
  completer.Start(dic.root());
  if (completer.Next()) {
    FUZZ_CHECK(!from_root.entries.empty());
    FUZZ_CHECK(from_root.entries[0].first ==
               std::string(completer.key(), completer.length()));
  } else {
    FUZZ_CHECK(from_root.num_of_keys == 0);
  }

  std::vector<std::string> keys(std::begin(FIXED_KEYS), std::end(FIXED_KEYS));
  const std::vector<std::string> tail_keys =
      SplitLines(tail, tail_size, MAX_TAIL_KEYS);
  keys.insert(keys.end(), tail_keys.begin(), tail_keys.end());
  const SizeType num_stored =
      std::min(from_root.entries.size(), MAX_KEYS_FROM_WALK);
  for (SizeType i = 0; i < num_stored; ++i) {
    AddNeighbours(from_root.entries[i].first, &keys);
  }
  if (from_root.entries.size() > num_stored) {
    AddNeighbours(from_root.entries.back().first, &keys);
  }

  for (const std::string &key : keys) {
    CheckLookups(dic, key);
    CheckPrefixWalk(dic, key);
  }
  CheckBatchLookups<3>(dic, keys);
  CheckBatchLookups<16>(dic, keys);

  // Texts to scan: each of the tail's keys twice over, and the keys one
  // after the other, so that stored keys overlap (the stored keys' and the
  // tail's first, before the text is cut).
  std::string all_keys;
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
    all_keys += *key;
  }
  CheckScan(dic, guide, all_keys);
  for (const std::string &key : tail_keys) {
    CheckScan(dic, guide, key + key);
  }

  // Enumeration below followed prefixes: the tail's keys first, then
  // prefixes of stored keys.
  std::vector<std::string> prefixes(tail_keys.begin(), tail_keys.end());
  for (SizeType i = 0; i < num_stored; ++i) {
    const std::string &stored = from_root.entries[i].first;
    const SizeType separator = stored.find('\x01');
    prefixes.push_back(separator != std::string::npos
                           ? stored.substr(0, separator + 1)
                           : stored.substr(0, (stored.size() + 1) / 2));
  }
  prefixes.push_back("a");
  prefixes.push_back("\xc3");
  if (prefixes.size() > MAX_PREFIX_WALKS) {
    prefixes.resize(MAX_PREFIX_WALKS);
  }
  for (const std::string &prefix : prefixes) {
    WalkBelow(&completer, dic, prefix);
  }

  // Nodes nothing is known about: the tail's first words, the array's
  // ends and the indices past them.
  const BaseType size_index = static_cast<BaseType>(dic.size());
  const BaseType indices[] = {ReadWord(tail, tail_size, 0),
                              ReadWord(tail, tail_size, 1),
                              size_index - 1,
                              size_index,
                              size_index + 1,
                              1,
                              0xFFFFFFFFu};
  for (BaseType index : indices) {
    CheckIndexQueries(dic, guide, index);
    Walk(&completer, dic, index, "");
  }

  CheckReloadDuringWalk(dic, guide, ReadWord(tail, tail_size, 2));

  // Without a guide there is nothing to enumerate.
  const Guide no_guide;
  Completer unguided(dic, no_guide);
  const WalkResult unguided_walk = Walk(&unguided, dic, dic.root(), "");
  FUZZ_CHECK(unguided_walk.complete && unguided_walk.num_of_keys == 0);
  return 0;
}
