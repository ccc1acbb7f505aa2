"""Times `obj[key]` on a BytesZARVO against `d[key]` on a dict of lists.

Usage: python benchmarks/payloads.py [WORD_LIST]

Every word of the list (default: Debian's wamerican-huge list) gets one
short payload, its position as 4 little-endian bytes; the dict maps the same
words to one-element lists holding the same payloads. Every word is looked
up once per round, in random order. The whole list is timed, and a sample
of 10 000 of its words, small enough for both structures to stay in the
processor's caches. The loop itself is timed too, so the figures are also
given with the loop's cost taken off.
"""

import random
import struct
import sys
import timeit

import zarvo

DEFAULT_WORDS = "/usr/share/dict/american-english-huge"
ROUNDS = 7
SAMPLE = 10000


def read_words(path):
    with open(path, encoding="utf-8") as f:
        words = {line.rstrip("\n") for line in f}
    # The default separator may not occur in a key.
    return sorted(w for w in words if w and "\x01" not in w)


def best_time(stmt, namespace):
    timer = timeit.Timer(stmt, globals=namespace)
    return min(timer.repeat(repeat=ROUNDS, number=1))


def measure(label, words):
    pairs = [(w, struct.pack("<I", i)) for i, w in enumerate(words)]
    payloads = zarvo.BytesZARVO(pairs)
    lists = {w: [p] for w, p in pairs}
    # Fresh, equal str objects in random order, as a program would get them
    # from outside: the dict's hash cache and the cached UTF-8 form are
    # both warmed once.
    queries = [w.encode().decode()
               for w in random.Random(0).sample(words, len(words))]
    for w in queries:
        assert payloads[w] == lists[w]

    ns = {"keys": queries, "b": payloads, "d": lists}
    loop = best_time("for k in keys: pass", ns)
    t_dict = best_time("for k in keys: d[k]", ns)
    t_bytes = best_time("for k in keys: b[k]", ns)
    n = len(queries)
    ratio = t_bytes / t_dict
    net = (t_bytes - loop) / max(t_dict - loop, 1e-12)
    print(f"{label:<14}{n:>8}{t_dict * 1e9 / n:>9.1f}ns{t_bytes * 1e9 / n:>9.1f}ns"
          f"{ratio:>8.2f}{net:>8.2f}")


def main(argv):
    path = argv[1] if len(argv) > 1 else DEFAULT_WORDS
    words = read_words(path)
    print(f"words from {path}, one 4-byte payload each, best of {ROUNDS} rounds")
    print(f"{'set':<14}{'words':>8}{'dict':>11}{'BytesZARVO':>11}{'ratio':>8}{'net':>8}")
    measure("whole list", words)
    if len(words) > SAMPLE:
        measure("sample", sorted(random.Random(1).sample(words, SAMPLE)))


if __name__ == "__main__":
    main(sys.argv)
