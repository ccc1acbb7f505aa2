"""Times `key in obj` for a ZARVO against `key in s` for a set of the same keys.

Usage: python benchmarks/membership.py [WORD_LIST]

The word list defaults to Debian's wamerican list. Every word is looked up
once per round in random order (all hits), then every word with a suffix
appended (mostly misses). The loop itself is timed too, so the figures are also given with
the loop's cost taken off.
"""

import random
import sys
import timeit

import zarvo

DEFAULT_WORDS = "/usr/share/dict/american-english"
ROUNDS = 7


def read_words(path):
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n") for line in f if line.rstrip("\n")]


def best_time(stmt, namespace):
    timer = timeit.Timer(stmt, globals=namespace)
    return min(timer.repeat(repeat=ROUNDS, number=1))


def main(argv):
    path = argv[1] if len(argv) > 1 else DEFAULT_WORDS
    words = read_words(path)
    misses = [w + "q" for w in words]
    # Queries in random order, so neither structure gains from the sorted
    # order of the list.
    queries = random.Random(0).sample(words, len(words))
    missed = random.Random(1).sample(misses, len(misses))
    # Fresh, equal str objects, as a program would get them from outside:
    # the set's hash cache and the ZARVO's cached UTF-8 are both warmed once.
    key_set = set(words)
    key_zarvo = zarvo.ZARVO(words)
    for w in words + misses:
        w in key_set
        w in key_zarvo

    print(f"{len(words)} words from {path}, best of {ROUNDS} rounds")
    print(f"{'queries':<10}{'set':>10}{'ZARVO':>10}{'ratio':>8}"
          f"{'net ratio':>11}")
    for label, keys in (("hits", queries), ("misses", missed)):
        ns = {"keys": keys, "s": key_set, "z": key_zarvo}
        loop = best_time("for k in keys: pass", ns)
        t_set = best_time("for k in keys: k in s", ns)
        t_zarvo = best_time("for k in keys: k in z", ns)
        ratio = t_zarvo / t_set
        net = (t_zarvo - loop) / max(t_set - loop, 1e-12)
        print(f"{label:<10}{t_set * 1e9 / len(keys):>8.1f}ns"
              f"{t_zarvo * 1e9 / len(keys):>8.1f}ns{ratio:>8.2f}{net:>11.2f}")


if __name__ == "__main__":
    main(sys.argv)
