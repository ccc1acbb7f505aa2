// The text scanner against a set of strings: every (start, end) whose
// bytes are a stored key, on character boundaries, and the longest key at
// each position; with budgets small enough to pause at every step, and a
// dictionary replaced in the middle of a walk.

#include "text-scanner.h"

#include <random>
#include <set>

#include "test-util.h"

namespace zarvo_test {
namespace {

using zarvodic::TextScanner;
using Match = std::pair<SizeType, SizeType>;
using Matches = std::vector<Match>;

// Compares the scanner with brute-force models that look up substrings in a std::set. BuildSet
// makes the dictionary from that set and erases the empty key from it, so it has to run before the
// same set is handed to ModelMatches or ModelTokens. ScanAll and TokenizeAll each drive one
// scanner to DONE, refilling the budget at each pause, and their results must equal the models'.
// Both models rest on the boundary test here: a position at or past the end counts, and so does a
// byte that is not a UTF-8 continuation byte (10xxxxxx).
bool IsBoundary(const std::string &text, SizeType position) {
  return position >= text.size() ||
         (static_cast<UCharType>(text[position]) & 0xC0) != 0x80;
}

Matches ModelMatches(const std::set<std::string> &keys,
                     const std::string &text) {
  Matches matches;
  for (SizeType i = 0; i < text.size(); ++i) {
    // Position 0 is taken as a start even if the text opens with a continuation byte.
    if (i != 0 && !IsBoundary(text, i)) {
      continue;
    }
    // Ends grow for a fixed start, so the pairs come out by start and then by end, the order in
    // which ScanAll's result is compared.
    for (SizeType j = i + 1; j <= text.size(); ++j) {
      if (IsBoundary(text, j) && keys.count(text.substr(i, j - i)) != 0) {
        matches.emplace_back(i, j);
      }
    }
  }
  return matches;
}

// The longest key at each token start, else one character.
std::vector<std::string> ModelTokens(const std::set<std::string> &keys,
                                     const std::string &text) {
  std::vector<std::string> tokens;
  SizeType i = 0;
  while (i < text.size()) {
    SizeType end = i;
    for (SizeType j = i + 1; j <= text.size(); ++j) {
      if (IsBoundary(text, j) && keys.count(text.substr(i, j - i)) != 0) {
        // A later hit overwrites an earlier one, so the longest key is left; end == i means that
        // no key starts here.
        end = j;
      }
    }
    if (end == i) {
      // Steps over one whole character: for c3 a9 the byte a9 is no boundary, so end moves on by
      // 2. The end of the text is a boundary, which stops the loop on a character that is cut
      // short.
      do {
        ++end;
      } while (!IsBoundary(text, end));
    }
    tokens.push_back(text.substr(i, end - i));
    i = end;
  }
  return tokens;
}

struct LeafRule {
  // A pointer, not a copy, so the rule sees the new contents when the dictionary is rebuilt in
  // place.
  const Dictionary *dic;
  bool operator()(BaseType index) const { return dic->has_value(index); }
};

// The builder refuses the empty key; the model's sets leave it out too.
KeySet BuildSet(std::set<std::string> *keys) {
  keys->erase("");
  Entries entries;
  // std::set orders strings by unsigned bytes, which is the ascending order the builder demands.
  for (const std::string &key : *keys) {
    entries.emplace_back(key, 0);
  }
  return KeySet(entries);
}

Matches ScanAll(const Dictionary &dic, const std::string &text,
                SizeType budget_size) {
  TextScanner<LeafRule> scanner(dic, text.data(), text.size(), LeafRule{&dic});
  Matches matches;
  SizeType budget = budget_size;
  for (;;) {
    const auto status = scanner.Next(&budget);
    if (status == TextScanner<LeafRule>::DONE) {
      return matches;
    }
    // The same scanner is called again after a refill, so a pause must neither lose nor repeat a
    // match. The pause itself is accepted only with the budget used up.
    if (status == TextScanner<LeafRule>::PAUSED) {
      EXPECT_EQ(budget, 0u);
      budget = budget_size;
      continue;
    }
    matches.emplace_back(scanner.start(), scanner.end());
  }
}

std::vector<std::string> TokenizeAll(const Dictionary &dic,
                                     const std::string &text,
                                     SizeType budget_size) {
  TextScanner<LeafRule> scanner(dic, text.data(), text.size(), LeafRule{&dic});
  std::vector<std::string> tokens;
  SizeType budget = budget_size;
  for (;;) {
    const auto status = scanner.Longest(&budget);
    if (status == TextScanner<LeafRule>::DONE) {
      return tokens;
    }
    if (status == TextScanner<LeafRule>::PAUSED) {
      budget = budget_size;
      continue;
    }
    const SizeType start = scanner.start();
    // An end that is not beyond the start means that no key was found there, and the token becomes
    // one character, as in ModelTokens.
    const SizeType end =
        scanner.end() > start ? scanner.end() : scanner.NextBoundary(start);
    tokens.push_back(text.substr(start, end - start));
    // The next token starts where this one ends, so keys that begin inside a token are not taken
    // as tokens.
    scanner.Seek(end);
  }
}

TEST(TextScannerTest, OverlappingKeysInOrderOfStartThenEnd) {
  std::set<std::string> keys = {"a", "ab", "abc", "b", "bc", "c", "x"};
  KeySet set = BuildSet(&keys);
  ASSERT_TRUE(set.ok);
  const Matches expected = {{0, 1}, {0, 2}, {0, 3}, {1, 2},
                            {1, 3}, {2, 3}, {4, 5}};
  EXPECT_EQ(ScanAll(set.dic, "abc-a", 1000),
            Matches({{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}, {4, 5}}));
  // A budget of 1 sends the scan through the PAUSED branch of ScanAll; the pairs must be the same
  // as with a large budget.
  EXPECT_EQ(ScanAll(set.dic, "abc-x", 1), expected);
}

TEST(TextScannerTest, EmptyText) {
  std::set<std::string> keys = {"a"};
  KeySet set = BuildSet(&keys);
  ASSERT_TRUE(set.ok);
  EXPECT_TRUE(ScanAll(set.dic, "", 10).empty());
  EXPECT_EQ(ScanAll(set.dic, "ba", 10), Matches({{1, 2}}));
  EXPECT_EQ(TokenizeAll(set.dic, "", 10), std::vector<std::string>());
}

TEST(TextScannerTest, EmptyDictionaryFindsNothing) {
  Dictionary dic;
  EXPECT_TRUE(ScanAll(dic, "abc", 10).empty());
  // With no keys at all each token is one character, and the two bytes of c3 a9 stay together.
  EXPECT_EQ(TokenizeAll(dic, "ab\xc3\xa9", 10),
            std::vector<std::string>({"a", "b", "\xc3\xa9"}));
}

TEST(TextScannerTest, KeysEndingInsideACharacterAreNotReported) {
  // "\xc3" ends inside "é" (c3 a9); "\xa9" starts inside it.
  std::set<std::string> keys = {"\xc3", "\xa9", "\xc3\xa9", "a\xc3"};
  KeySet set = BuildSet(&keys);
  ASSERT_TRUE(set.ok);
  // The key "a\xc3" matches bytes 0 to 2, but a9 at position 2 is a continuation byte (a9 & c0 =
  // 80), so (0, 2) is left out, as is (1, 2) for "\xc3".
  EXPECT_EQ(ScanAll(set.dic, "a\xc3\xa9", 10), Matches({{1, 3}}));
}

TEST(TextScannerTest, ZeroByteStopsTheWalk) {
  std::set<std::string> keys = {"a", "ab"};
  KeySet set = BuildSet(&keys);
  ASSERT_TRUE(set.ok);
  // The explicit length keeps the zero byte and the 'b' after it; without it the string would end
  // after "a".
  const std::string text("a\0b", 3);
  EXPECT_EQ(ScanAll(set.dic, text, 10), Matches({{0, 1}}));
}

TEST(TextScannerTest, LongestKeyOrOneCharacter) {
  std::set<std::string> keys = {"new", "newyork", "york", "ne",
                                "\xc3\xa9t\xc3\xa9"};
  KeySet set = BuildSet(&keys);
  ASSERT_TRUE(set.ok);
  // At position 7 the walk gets as far as "newyo" and falls back on "new". "yo" is only a prefix
  // of "york", so 'y' and 'o' come out singly.
  EXPECT_EQ(TokenizeAll(set.dic, "newyorknewyo\xc3\xa9t\xc3\xa9!", 2),
            std::vector<std::string>(
                {"newyork", "new", "y", "o", "\xc3\xa9t\xc3\xa9", "!"}));
}

TEST(TextScannerTest, PayloadRuleReportsKeysBeforeTheSeparator) {
  // Raw keys of a payload set: key, separator, payload text.
  std::set<std::string> keys = {"ab\x01x", "b\x01y", "bcd"};
  KeySet set = BuildSet(&keys);
  ASSERT_TRUE(set.ok);
  const Dictionary &dic = set.dic;
  const Guide &guide = set.guide;
  // index is taken by value, so following the separator moves a copy and leaves the scanner's own
  // node alone. "bcd" has no separator and is therefore not reported, though it is a stored key
  // that occurs in the text.
  auto rule = [&](BaseType index) {
    return dic.Follow('\x01', &index) && guide.child(index) != 0;
  };
  const std::string text = "abcd";
  auto scanner = zarvodic::ScanText(dic, text.data(), text.size(), rule);
  Matches matches;
  SizeType budget = 100;
  while (scanner.Next(&budget) == decltype(scanner)::FOUND) {
    matches.emplace_back(scanner.start(), scanner.end());
  }
  EXPECT_EQ(matches, Matches({{0, 2}, {1, 2}}));
}

TEST(TextScannerTest, ResyncGoesOnInTheNewContents) {
  std::set<std::string> keys = {"a", "abc", "abcde"};
  KeySet set = BuildSet(&keys);
  ASSERT_TRUE(set.ok);
  const std::string text = "abcdef";
  TextScanner<LeafRule> scanner(set.dic, text.data(), text.size(),
                                LeafRule{&set.dic});
  SizeType budget = 100;
  ASSERT_EQ(scanner.Next(&budget), TextScanner<LeafRule>::FOUND);
  ASSERT_EQ(scanner.end(), 1u);
  // New contents: "a" is gone, the walk at 0 goes on after "a".
  Zarvo zarvo;
  ASSERT_TRUE(
      BuildZarvo({{"ab", 0}, {"abcdef", 0}, {"b", 0}, {"f", 0}}, &zarvo));
  // Built into the same Dictionary object that the scanner and its rule refer to, while the
  // scanner stands after "a". Resync has to come before the next call of Next.
  ASSERT_TRUE(zarvodic::DictionaryBuilder::Build(zarvo, &set.dic));
  scanner.Resync();
  Matches rest;
  while (scanner.Next(&budget) == TextScanner<LeafRule>::FOUND) {
    rest.emplace_back(scanner.start(), scanner.end());
  }
  EXPECT_EQ(rest, Matches({{0, 2}, {0, 6}, {1, 2}, {5, 6}}));
  // Contents in which the walk does not go on: the next start follows.
  TextScanner<LeafRule> other(set.dic, text.data(), text.size(),
                              LeafRule{&set.dic});
  ASSERT_EQ(other.Next(&budget), TextScanner<LeafRule>::FOUND);
  ASSERT_EQ(other.end(), 2u);
  ASSERT_TRUE(BuildZarvo({{"b", 0}, {"xy", 0}}, &zarvo));
  ASSERT_TRUE(zarvodic::DictionaryBuilder::Build(zarvo, &set.dic));
  // The walk stood after "ab", a path the new keys "b" and "xy" do not have, so start 0 is given
  // up and "b" at 1 is next.
  other.Resync();
  ASSERT_EQ(other.Next(&budget), TextScanner<LeafRule>::FOUND);
  EXPECT_EQ(Match(other.start(), other.end()), Match(1, 2));
}

class TextScannerRandomTest : public ::testing::TestWithParam<int> {};

TEST_P(TextScannerRandomTest, AgreesWithTheModel) {
  std::mt19937 rng(static_cast<unsigned>(GetParam()));
  // Single bytes and two- and four-byte characters.
  const std::vector<std::string> alphabet = {"a", "b", "c", "\xc3\xa9",
                                             "\xf0\x9f\x98\x80"};
  auto random_string = [&](SizeType max_length) {
    std::string s;
    const SizeType length = rng() % (max_length + 1);
    for (SizeType i = 0; i < length; ++i) {
      s += alphabet[rng() % alphabet.size()];
    }
    return s;
  };
  for (int round = 0; round < 40; ++round) {
    std::set<std::string> keys;
    const SizeType num_keys = 1 + rng() % 30;
    for (SizeType i = 0; i < num_keys; ++i) {
      // Strings may repeat or be empty; the set drops repeats and BuildSet removes the empty one,
      // so there can be fewer than num_keys keys.
      keys.insert(random_string(5));
    }
    KeySet set = BuildSet(&keys);
    ASSERT_TRUE(set.ok);
    const std::string text = random_string(40);
    // 1 to 8 units force pauses at varying points, while 1 << 20 below is ample for a text of at
    // most 40 characters.
    const SizeType budget = 1 + rng() % 8;
    EXPECT_EQ(ScanAll(set.dic, text, budget), ModelMatches(keys, text));
    EXPECT_EQ(ScanAll(set.dic, text, 1u << 20), ModelMatches(keys, text));
    EXPECT_EQ(TokenizeAll(set.dic, text, budget), ModelTokens(keys, text));
  }
}

// Seeds 0 to 19, as the end of the range is excluded. The seed fixes the whole sequence, so a
// failing case can be run again.
INSTANTIATE_TEST_SUITE_P(Seeds, TextScannerRandomTest,
                         ::testing::Range(0, 20));

}  // namespace
}  // namespace zarvo_test
