"""Times the lookups of the integer and completion classes against plain
Python structures holding the same keys.

Usage: python benchmarks/lookups.py [WORD_LIST]

- obj[key] on an IntZARVO against d[key] on a dict of the same pairs, every
  word once per round in random order (all hits);
- keys(prefix) on a CompletionZARVO, per key returned, against the same
  keys taken from a sorted list with bisect (slicing out existing str
  objects, so it shows what creating the result strings costs us), for
  prefixes with many and with few keys below them.

The loop itself is timed too, so the lookup figures are also given with the
loop's cost taken off. The word list defaults to Debian's wamerican-huge.
"""

import bisect
import random
import sys
import timeit

import zarvo

DEFAULT_WORDS = "/usr/share/dict/american-english-huge"
ROUNDS = 7
PREFIXES = ["", "a", "co", "pre", "inter", "zyg"]


def read_words(path):
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n") for line in f if line.rstrip("\n")]


def best_time(stmt, namespace, number=1):
    timer = timeit.Timer(stmt, globals=namespace)
    return min(timer.repeat(repeat=ROUNDS, number=number)) / number


def below(sorted_words, prefix):
    start = bisect.bisect_left(sorted_words, prefix)
    end = bisect.bisect_left(sorted_words, prefix + "\U0010ffff")
    return sorted_words[start:end]


def lookups(words, path):
    pairs = {w: i for i, w in enumerate(words)}
    int_zarvo = zarvo.IntZARVO(pairs)
    queries = random.Random(0).sample(words, len(words))
    # Warm both: the dict's hash cache and the ZARVO's cached UTF-8.
    for w in queries:
        assert int_zarvo[w] == pairs[w]
    ns = {"keys": queries, "d": pairs, "z": int_zarvo}
    loop = best_time("for k in keys: pass", ns)
    t_dict = best_time("for k in keys: d[k]", ns)
    t_zarvo = best_time("for k in keys: z[k]", ns)
    n = len(queries)
    print(f"obj[key], {n} words from {path}, best of {ROUNDS} rounds")
    print(f"{'dict':>10}{'IntZARVO':>10}{'ratio':>8}{'net ratio':>11}")
    print(f"{t_dict * 1e9 / n:>8.1f}ns{t_zarvo * 1e9 / n:>8.1f}ns"
          f"{t_zarvo / t_dict:>8.2f}"
          f"{(t_zarvo - loop) / max(t_dict - loop, 1e-12):>11.2f}")


def completions(words):
    completion = zarvo.CompletionZARVO(words)
    sorted_words = sorted(set(words))
    print()
    print("keys(prefix), per key returned")
    print(f"{'prefix':<8}{'keys':>8}{'keys()':>10}{'iterkeys':>10}"
          f"{'bisect':>10}")
    for prefix in PREFIXES:
        expected = below(sorted_words, prefix)
        assert completion.keys(prefix) == expected
        ns = {"c": completion, "p": prefix, "s": sorted_words,
              "below": below, "list": list}
        count = max(len(expected), 1)
        number = max(1, 20000 // count)
        t_keys = best_time("c.keys(p)", ns, number)
        t_iter = best_time("list(c.iterkeys(p))", ns, number)
        t_bisect = best_time("below(s, p)", ns, number)
        print(f"{prefix!r:<8}{len(expected):>8}{t_keys * 1e9 / count:>8.1f}ns"
              f"{t_iter * 1e9 / count:>8.1f}ns{t_bisect * 1e9 / count:>8.1f}ns")


def main(argv):
    path = argv[1] if len(argv) > 1 else DEFAULT_WORDS
    words = read_words(path)
    lookups(words, path)
    completions(words)


if __name__ == "__main__":
    main(sys.argv)
