// Builds a dictionary and guide from a word list (one key per line) and
// prints build speed and the cost of lookups and enumeration.
//
//   core-benchmark [--build-only] /usr/share/dict/american-english-huge
//
// --build-only stops after the build, for profiling the builders alone.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "batch-walker.h"
#include "completer.h"
#include "dictionary-builder.h"
#include "guide-builder.h"
#include "zarvo-builder.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Repeats a measurement and keeps the fastest run, in nanoseconds per item.
template <typename Fn>
double BestNanosPerItem(std::size_t items, Fn fn) {
  double best = 1e300;
  for (int run = 0; run < 5; ++run) {
    Clock::time_point start = Clock::now();
    fn();
    best = std::min(best, SecondsSince(start));
  }
  return best * 1e9 / static_cast<double>(items);
}

}  // namespace

int main(int argc, char **argv) {
  const bool build_only = argc == 3 && std::string(argv[1]) == "--build-only";
  if (argc != 2 && !build_only) {
    std::fprintf(stderr, "usage: %s [--build-only] WORDLIST\n", argv[0]);
    return 2;
  }
  const char *path = argv[argc - 1];
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "cannot open %s\n", path);
    return 1;
  }

  std::vector<std::string> keys;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (!line.empty()) {
      keys.push_back(line);
    }
  }
  // Word lists are sorted for people; the builder wants byte order.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  // Misses that share long prefixes with real keys.
  std::vector<std::string> misses;
  misses.reserve(keys.size());
  for (const std::string &key : keys) {
    misses.push_back(key + "\x01");
  }
  std::mt19937 rng(12345);
  std::shuffle(misses.begin(), misses.end(), rng);
  std::vector<std::string> hits = keys;
  std::shuffle(hits.begin(), hits.end(), rng);

  zarvodic::Zarvo zarvo;
  zarvodic::Dictionary dic;
  zarvodic::Guide guide;
  Clock::time_point start = Clock::now();
  zarvodic::ZarvoBuilder builder;
  std::size_t bytes = 0;
  for (const std::string &key : keys) {
    bytes += key.size() + 1;
  }
  builder.set_expected_bytes(bytes);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Plain key sets store value 0, so equal suffixes merge.
    if (!builder.Insert(keys[i].data(), keys[i].size(), 0)) {
      std::fprintf(stderr, "cannot insert line %zu\n", i + 1);
      return 1;
    }
  }
  builder.Finish(&zarvo);
  double automaton_seconds = SecondsSince(start);
  if (!zarvodic::DictionaryBuilder::Build(zarvo, &dic)) {
    std::fprintf(stderr, "build failed\n");
    return 1;
  }
  double dictionary_seconds = SecondsSince(start) - automaton_seconds;
  if (!zarvodic::GuideBuilder::Build(zarvo, dic, &guide)) {
    std::fprintf(stderr, "build failed\n");
    return 1;
  }
  double build_seconds = SecondsSince(start);
  std::printf("keys                 %zu\n", keys.size());
  std::printf("states               %zu\n", zarvo.num_of_states());
  std::printf("transitions          %zu\n", zarvo.size());
  std::printf("dictionary units     %zu (%zu bytes)\n", dic.size(),
              dic.file_size());
  std::printf("guide bytes          %zu\n", guide.file_size());
  std::printf("build automaton      %.0f keys/s (%.3f s)\n",
              static_cast<double>(keys.size()) / automaton_seconds,
              automaton_seconds);
  std::printf("build double array   %.3f s\n", dictionary_seconds);
  std::printf("build all            %.0f keys/s (%.3f s)\n",
              static_cast<double>(keys.size()) / build_seconds, build_seconds);
  if (build_only) {
    return 0;
  }

  std::size_t found = 0;
  double hit_ns = BestNanosPerItem(hits.size(), [&] {
    for (const std::string &key : hits) {
      found += dic.Contains(key.data(), key.size());
    }
  });
  double miss_ns = BestNanosPerItem(misses.size(), [&] {
    for (const std::string &key : misses) {
      found += dic.Contains(key.data(), key.size());
    }
  });
  std::size_t completed = 0;
  double complete_ns = BestNanosPerItem(keys.size(), [&] {
    zarvodic::Completer completer(dic, guide);
    completer.Start(dic.root());
    while (completer.Next()) {
      completed += completer.length();
    }
  });

  // The batch walks on a million queries in random order, half stored and
  // half not; the same walks on 64 of those queries repeated show what
  // they cost with every unit they read already in L1.
  std::vector<std::string> queries;
  queries.reserve(std::size_t{1} << 20);
  for (std::size_t i = 0; i < (std::size_t{1} << 20); ++i) {
    queries.push_back((i & 1) ? misses[rng() % misses.size()]
                              : hits[rng() % hits.size()]);
  }
  std::vector<std::string> cached;
  cached.reserve(queries.size());
  for (std::size_t i = 0; i < queries.size(); ++i) {
    cached.push_back(queries[i % 64]);
  }
  std::vector<unsigned char> contained(queries.size());
  std::vector<zarvodic::ValueType> values(queries.size());
  auto source = [](const std::vector<std::string> &strings) {
    return [&strings](std::size_t i, const char **data,
                      zarvodic::SizeType *length) {
      *data = strings[i].data();
      *length = strings[i].size();
      return true;
    };
  };
  double batch_ns = BestNanosPerItem(queries.size(), [&] {
    zarvodic::ContainsMany(dic, queries.size(), source(queries),
                           contained.data());
  });
  double batch_l1_ns = BestNanosPerItem(cached.size(), [&] {
    zarvodic::ContainsMany(dic, cached.size(), source(cached),
                           contained.data());
  });
  // The same membership through BatchWalker, whose lanes branch on every
  // key's end: what the end-node walk is measured against.
  struct Membership {
    const zarvodic::Dictionary &dic;
    unsigned char *out;
    bool OnNode(std::size_t, zarvodic::SizeType, zarvodic::BaseType) {
      return true;
    }
    void OnEnd(std::size_t i, bool followed, zarvodic::BaseType index) {
      out[i] = followed && dic.has_value(index) ? 1 : 0;
    }
  };
  double lanes_ns = BestNanosPerItem(queries.size(), [&] {
    Membership visitor{dic, contained.data()};
    zarvodic::BatchWalker<16>::Run(dic, 0, queries.size(), source(queries),
                                   visitor);
  });
  double lanes_l1_ns = BestNanosPerItem(cached.size(), [&] {
    Membership visitor{dic, contained.data()};
    zarvodic::BatchWalker<16>::Run(dic, 0, cached.size(), source(cached),
                                   visitor);
  });
  double find_many_ns = BestNanosPerItem(queries.size(), [&] {
    zarvodic::FindMany(dic, queries.size(), source(queries), values.data());
  });
  for (std::size_t i = 0; i < queries.size(); ++i) {
    found += contained[i] + (values[i] >= 0 ? 1 : 0);
  }

  std::printf("Contains hit         %.1f ns\n", hit_ns);
  std::printf("Contains miss        %.1f ns\n", miss_ns);
  std::printf("completed key        %.1f ns\n", complete_ns);
  std::printf("ContainsMany random  %.1f ns\n", batch_ns);
  std::printf("ContainsMany in L1   %.1f ns\n", batch_l1_ns);
  std::printf("FindMany random      %.1f ns\n", find_many_ns);
  std::printf("BatchWalker random   %.1f ns\n", lanes_ns);
  std::printf("BatchWalker in L1    %.1f ns\n", lanes_l1_ns);
  // Keeps the loops from being optimised away.
  return (found + completed) == 0 ? 3 : 0;
}
