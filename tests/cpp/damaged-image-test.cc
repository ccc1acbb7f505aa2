// Images that the builder did not write: truncated, random, mutated, with
// a guide that does not fit its dictionary, a root that claims a value, or
// guide labels that form cycles. Reading must fail cleanly or succeed
// without a large allocation; lookups and enumerations must end and read
// nothing outside the arrays (the sanitizer build checks the latter).
#include <cstdlib>
#include <new>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "test-util.h"

namespace {

// The largest single allocation made while tracking is on.
bool tracking_allocations = false;
std::size_t largest_allocation = 0;

}  // namespace

// Replaces the global allocation functions to watch Read's allocations.
// Kept out of line so that the compiler does not pair an inlined malloc
// with a free and warn about a mismatch.
[[gnu::noinline]] void *operator new(std::size_t size) {
  if (tracking_allocations && size > largest_allocation) {
    largest_allocation = size;
  }
  void *p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}

[[gnu::noinline]] void operator delete(void *p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void *p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using namespace zarvo_test;

// The largest allocation made by fn.
template <typename FN>
std::size_t LargestAllocation(FN fn) {
  largest_allocation = 0;
  tracking_allocations = true;
  fn();
  tracking_allocations = false;
  return largest_allocation;
}

template <typename STRUCTURE>
class HugeCountTest : public testing::Test {};

using Structures = testing::Types<Dictionary, Guide>;
TYPED_TEST_SUITE(HugeCountTest, Structures);

// A count of 2^32 - 1 in front of a few bytes, or of a megabyte, must
// fail without claiming memory for the units it promises: at once where
// the stream can tell its size, and otherwise after at most about twice
// what the stream delivered.
TYPED_TEST(HugeCountTest, ReadAllocatesNoMoreThanTheInputHolds) {
  for (SizeType body : {SizeType(4), SizeType(1) << 20}) {
    const std::string image =
        Bytes({255, 255, 255, 255}) + std::string(body, 'x');
    for (bool seekable : {true, false}) {
      SCOPED_TRACE(std::to_string(body) +
                   (seekable ? " seekable" : " unseekable"));
      std::istringstream seekable_input(image);
      UnseekableBuf buf(image, 4096);
      std::istream unseekable_input(&buf);
      std::istream &input = seekable
                                ? static_cast<std::istream &>(seekable_input)
                                : unseekable_input;
      TypeParam structure;
      bool ok = true;
      const std::size_t largest =
          LargestAllocation([&] { ok = structure.Read(&input); });
      EXPECT_FALSE(ok);
      EXPECT_EQ(0u, structure.size());
      EXPECT_LE(largest,
                seekable ? SizeType(4096) : 2 * body + (SizeType(64) << 10));
    }
  }
}

// The tracker does see what Read allocates for an intact image.
TYPED_TEST(HugeCountTest, TrackerSeesTheUnitsOfAnIntactImage) {
  const BaseType count = 100000;
  const SizeType bytes = count * sizeof(*TypeParam().units());
  const std::string image =
      std::string(reinterpret_cast<const char *>(&count), sizeof(count)) +
      std::string(bytes, '\0');
  TypeParam structure;
  const std::size_t largest =
      LargestAllocation([&] { EXPECT_TRUE(LoadImage(image, &structure)); });
  EXPECT_EQ(count, structure.size());
  EXPECT_GE(largest, bytes);
}

// One key set, its images as unit vectors, and strings to look up in it.
struct Base {
  const char *name;
  Model model;
  std::vector<BaseType> words;
  std::vector<GuideUnit> guide;
  std::vector<std::string> probes;
};

Base MakeBase(const char *name, unsigned seed, int num_keys,
              const std::string &alphabet, int max_length) {
  std::mt19937 rng(seed);
  auto uniform = [&](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  };
  Base base{name, {}, {}, {}, {}};
  while (static_cast<int>(base.model.size()) < num_keys) {
    std::string key;
    for (int n = uniform(1, max_length); n > 0; --n) {
      key.push_back(alphabet[static_cast<SizeType>(
          uniform(0, static_cast<int>(alphabet.size()) - 1))]);
    }
    base.model[key] = uniform(0, 2);
  }
  KeySet set(ToEntries(base.model));
  EXPECT_TRUE(set.ok);
  base.words = WordsOf(set.dic);
  base.guide = EntriesOf(set.guide);

  std::set<std::string> probes;
  int n = 0;
  for (const auto &entry : base.model) {
    if (n++ % 25 == 0) {
      for (SizeType length = 1; length <= entry.first.size(); ++length) {
        probes.insert(entry.first.substr(0, length));
      }
      probes.insert(entry.first + alphabet[0]);
    }
  }
  for (int i = 0; i < 20; ++i) {
    std::string s;
    for (int length = uniform(1, 6); length > 0; --length) {
      s.push_back(static_cast<char>(uniform(1, 255)));
    }
    probes.insert(s);
  }
  base.probes.assign(probes.begin(), probes.end());
  return base;
}

const std::vector<Base> &Bases() {
  static const std::vector<Base> bases = {
      MakeBase("small", 21, 30, "abcd", 5),
      // More than 16 blocks, with many shared states.
      MakeBase("large", 22, 2000, "abcdefgh", 10),
      MakeBase("any_bytes", 23, 300, "\x01\x61\x62\x7f\x80\xfe\xff", 6)};
  return bases;
}

std::string Blob(const std::vector<BaseType> &words,
                 const std::vector<GuideUnit> &guide) {
  return ImageFromUnits(words) + ImageFromUnits(guide);
}

// A generous bound on the number of keys any of the damaged images can
// yield in one walk; exceeding it counts as not terminating.
const SizeType MAX_NEXT_CALLS = SizeType(1) << 18;
const SizeType MAX_STARTS = 24;
// Keys of walks through cycles grow to the array's size; only the shorter
// ones are looked up again, to keep the checks from costing n^3.
const SizeType MAX_LOOKED_UP_LENGTH = 300;

// Every lookup answers consistently, and every walk (from the root and
// from probes that can be followed) ends, ascends strictly, stays
// below its start, and yields only keys that the dictionary contains.
void ExpectBoundedQueries(const Dictionary &dic, const Guide &guide,
                          const std::vector<std::string> &probes) {
  for (const std::string &probe : probes) {
    BaseType index = dic.root();
    const bool followed = dic.Follow(probe.data(), probe.size(), &index);
    BaseType index_z = dic.root();
    EXPECT_EQ(followed, dic.Follow(probe.c_str(), &index_z));
    EXPECT_EQ(index, index_z);
    const bool contained = followed && dic.has_value(index);
    EXPECT_EQ(contained, dic.Contains(probe.data(), probe.size()));
    EXPECT_EQ(contained ? dic.value(index) : -1, dic.Find(probe.c_str()));
  }

  // The root and up to MAX_STARTS probes spread over those that can be
  // followed: a damaged array of n units can hold n keys of length n, so
  // every walk may cost n * n.
  std::vector<std::string> followed;
  for (const std::string &probe : probes) {
    BaseType index = dic.root();
    if (dic.Follow(probe.data(), probe.size(), &index)) {
      followed.push_back(probe);
    }
  }
  std::vector<std::string> starts = {""};
  for (SizeType i = 0; i < MAX_STARTS && i < followed.size(); ++i) {
    starts.push_back(
        followed[i * followed.size() / std::min(MAX_STARTS, followed.size())]);
  }
  for (const std::string &start : starts) {
    BaseType index = dic.root();
    ASSERT_TRUE(dic.Follow(start.data(), start.size(), &index));
    const Walk walk = Enumerate(dic, guide, index, start, MAX_NEXT_CALLS);
    ASSERT_TRUE(walk.finished) << "walk from '" << start << "' did not end";
    ASSERT_TRUE(StrictlyAscending(walk.entries)) << start;
    for (const Entry &entry : walk.entries) {
      ASSERT_EQ(0, entry.first.compare(0, start.size(), start));
      ASSERT_LE(entry.first.size(), start.size() + dic.size());
      if (entry.first.size() > MAX_LOOKED_UP_LENGTH) {
        continue;
      }
      ASSERT_TRUE(dic.Contains(entry.first.data(), entry.first.size()))
          << entry.first;
      ASSERT_EQ(entry.second, dic.Find(entry.first.c_str())) << entry.first;
    }
  }
}

// Loads a saved object the way the module does: the dictionary image,
// then the guide image, from one stream.
void LoadBlobAndQuery(const std::string &blob,
                      const std::vector<std::string> &probes) {
  std::istringstream input(blob);
  Dictionary dic;
  Guide guide;
  if (dic.Read(&input)) {
    guide.Read(&input);
  }
  ExpectBoundedQueries(dic, guide, probes);
}

TEST(TruncatedImageTest, ReadFailsCleanlyWhenCutShort) {
  std::mt19937 rng(31);
  for (const Base &base : Bases()) {
    SCOPED_TRACE(base.name);
    const std::string dic_image = ImageFromUnits(base.words);
    const std::string blob = Blob(base.words, base.guide);
    std::vector<SizeType> cuts;
    for (SizeType cut = 0; cut < 40; ++cut) {
      cuts.push_back(cut);
      cuts.push_back(dic_image.size() - 20 + cut);
      cuts.push_back(blob.size() - 40 + cut);
    }
    for (int i = 0; i < 40; ++i) {
      cuts.push_back(
          std::uniform_int_distribution<SizeType>(0, blob.size() - 1)(rng));
    }
    for (SizeType cut : cuts) {
      SCOPED_TRACE(cut);
      std::istringstream input(blob.substr(0, cut));
      Dictionary dic;
      Guide guide;
      const bool dic_ok = dic.Read(&input);
      EXPECT_EQ(cut >= dic_image.size(), dic_ok);
      EXPECT_EQ(dic_ok ? base.words.size() : 0u, dic.size());
      if (dic_ok) {
        EXPECT_FALSE(guide.Read(&input));
      }
      EXPECT_EQ(0u, guide.size());
      ExpectBoundedQueries(dic, guide, base.probes);
    }
  }
}

using Rng = std::mt19937;

BaseType RandomWord(Rng &rng) {
  return std::uniform_int_distribution<BaseType>()(rng);
}

SizeType RandomIndex(Rng &rng, SizeType size) {
  return std::uniform_int_distribution<SizeType>(0, size - 1)(rng);
}

UCharType RandomLabel(Rng &rng) {
  return static_cast<UCharType>(
      std::uniform_int_distribution<int>(0, 255)(rng));
}

// A unit likely to lead somewhere inside a small array: a node with a
// short offset, or a leaf.
BaseType PlausibleWord(Rng &rng) {
  if (rng() % 4 == 0) {
    return LeafWord(static_cast<ValueType>(rng() % 100));
  }
  return NodeWord(RandomLabel(rng), static_cast<BaseType>(rng() % 1024),
                  rng() % 2 == 0);
}

// Nodes of the intact dictionary, found through the probes.
std::vector<BaseType> ProbeNodes(const Base &base) {
  Dictionary dic;
  EXPECT_TRUE(LoadImage(ImageFromUnits(base.words), &dic));
  std::vector<BaseType> nodes = {dic.root()};
  for (const std::string &probe : base.probes) {
    const BaseType index = NodeOf(dic, probe);
    if (index < dic.size()) {
      nodes.push_back(index);
    }
  }
  return nodes;
}

struct Image {
  std::vector<BaseType> words;
  std::vector<GuideUnit> guide;
};

struct Damage {
  const char *name;
  void (*apply)(const Base &base, Rng &rng, Image *image);
};

const Damage DAMAGES[] = {
    {"short_dictionary",
     [](const Base &, Rng &rng, Image *image) {
       image->words.resize(RandomIndex(rng, image->words.size()));
     }},
    {"short_guide",
     [](const Base &, Rng &rng, Image *image) {
       image->guide.resize(RandomIndex(rng, image->guide.size()));
     }},
    {"long_guide",
     [](const Base &, Rng &rng, Image *image) {
       for (SizeType n = 1 + RandomIndex(rng, 600); n > 0; --n) {
         image->guide.push_back(
             MakeGuideUnit(RandomLabel(rng), RandomLabel(rng)));
       }
     }},
    {"guide_of_another_size",
     [](const Base &, Rng &rng, Image *image) {
       image->guide.resize(RandomIndex(rng, 2 * image->words.size()));
     }},
    {"random_units",
     [](const Base &, Rng &rng, Image *image) {
       for (SizeType n = 1 + RandomIndex(rng, 8); n > 0; --n) {
         BaseType &word = image->words[RandomIndex(rng, image->words.size())];
         word = rng() % 2 == 0 ? RandomWord(rng) : PlausibleWord(rng);
       }
     }},
    {"unit_bit_flips",
     [](const Base &, Rng &rng, Image *image) {
       for (SizeType n = 1 + RandomIndex(rng, 8); n > 0; --n) {
         image->words[RandomIndex(rng, image->words.size())] ^=
             BaseType(1) << (rng() % 32);
       }
     }},
    {"random_guide_entries",
     [](const Base &, Rng &rng, Image *image) {
       for (SizeType n = 1 + RandomIndex(rng, 8); n > 0; --n) {
         image->guide[RandomIndex(rng, image->guide.size())] =
             MakeGuideUnit(RandomLabel(rng), RandomLabel(rng));
       }
     }},
    {"random_images",
     [](const Base &, Rng &rng, Image *image) {
       image->words.resize(RandomIndex(rng, 600));
       for (BaseType &word : image->words) {
         word = rng() % 2 == 0 ? RandomWord(rng) : PlausibleWord(rng);
       }
       image->guide.resize(RandomIndex(rng, 600));
       for (GuideUnit &entry : image->guide) {
         entry = MakeGuideUnit(RandomLabel(rng), RandomLabel(rng));
       }
     }},
    {"root_has_leaf",
     [](const Base &, Rng &rng, Image *image) {
       image->words[0] |= DictionaryUnit::HAS_LEAF_BIT;
       if (rng() % 2 == 0) {
         image->guide[0].set_child(RandomLabel(rng));
       }
     }},
    // Sibling labels that do not ascend, and guide children pointing
    // anywhere, at nodes that are really reached.
    {"guide_cycles",
     [](const Base &base, Rng &rng, Image *image) {
       const std::vector<BaseType> nodes = ProbeNodes(base);
       for (SizeType n = 1 + RandomIndex(rng, 4); n > 0; --n) {
         GuideUnit &entry =
             image->guide[nodes[RandomIndex(rng, nodes.size())]];
         const UCharType own = static_cast<UCharType>(
             image->words[static_cast<SizeType>(&entry - &image->guide[0])]);
         if (rng() % 2 == 0) {
           entry.set_sibling(static_cast<UCharType>(rng() % (own + 1)));
         } else {
           entry.set_child(RandomLabel(rng));
         }
       }
     }},
    // A node whose offset equals its label is its own child.
    {"dictionary_self_loops",
     [](const Base &base, Rng &rng, Image *image) {
       const std::vector<BaseType> nodes = ProbeNodes(base);
       for (SizeType n = 1 + RandomIndex(rng, 4); n > 0; --n) {
         const BaseType node = nodes[RandomIndex(rng, nodes.size())];
         const UCharType label = static_cast<UCharType>(image->words[node]);
         if (label == 0) {
           continue;
         }
         image->words[node] = NodeWord(label, label, rng() % 2 == 0);
         image->guide[node].set_child(label);
       }
     }},
};

class DamagedImageTest : public testing::TestWithParam<Damage> {};

TEST_P(DamagedImageTest, QueriesEndAndStayInsideTheArrays) {
  Rng rng(41);
  for (const Base &base : Bases()) {
    SCOPED_TRACE(base.name);
    const int repetitions = base.words.size() > 4096 ? 8 : 40;
    for (int i = 0; i < repetitions; ++i) {
      SCOPED_TRACE(i);
      Image image{base.words, base.guide};
      GetParam().apply(base, rng, &image);
      LoadBlobAndQuery(Blob(image.words, image.guide), base.probes);
      if (HasFatalFailure()) {
        return;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedImageTest, testing::ValuesIn(DAMAGES),
                         CaseName());

TEST(DamagedImageTest, IntactImagesPassTheSameChecks) {
  EXPECT_GT(Bases()[1].words.size(),
            SizeType(DictionaryBuilder::UNFIXED_SIZE));
  for (const Base &base : Bases()) {
    SCOPED_TRACE(base.name);
    LoadBlobAndQuery(Blob(base.words, base.guide), base.probes);
    Dictionary dic;
    Guide guide;
    ASSERT_TRUE(LoadImage(ImageFromUnits(base.words), &dic));
    ASSERT_TRUE(LoadImage(ImageFromUnits(base.guide), &guide));
    EXPECT_EQ(ToEntries(base.model), Enumerate(dic, guide, 0, "").entries);
  }
}

}  // namespace
