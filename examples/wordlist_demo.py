"""Builds a ZARVO from a word list, saves and loads it, queries it, and
compares sizes and timings with a Python set of the same words.

Usage: python examples/wordlist_demo.py [WORD_LIST]

The word list defaults to /usr/share/dict/words (Debian's wamerican).
"""

import os
import random
import sys
import tempfile
import time

import zarvo

DEFAULT_WORDS = "/usr/share/dict/words"


def read_words(path):
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n") for line in f if line.rstrip("\n")]


def timed(action):
    start = time.perf_counter()
    result = action()
    return result, time.perf_counter() - start


def set_size(words_set):
    # The table and the str objects it holds.
    return sys.getsizeof(words_set) + sum(sys.getsizeof(w) for w in words_set)


def main(argv):
    path = argv[1] if len(argv) > 1 else DEFAULT_WORDS
    words, read_time = timed(lambda: read_words(path))
    print(f"{len(words)} words read from {path} in {read_time:.3f} s")

    key_set, set_time = timed(lambda: set(words))
    built, build_time = timed(lambda: zarvo.ZARVO(words))

    with tempfile.TemporaryDirectory() as directory:
        image = os.path.join(directory, "words.zarvo")
        _, save_time = timed(lambda: built.save(image))
        file_size = os.path.getsize(image)
        loaded, load_time = timed(lambda: zarvo.ZARVO().load(image))

    queries = random.Random(0).sample(words, min(len(words), 100000))
    misses = [w + "zz" for w in queries]
    for keys in (queries, misses):
        for w in keys:  # warm the str objects' caches for both structures
            w in key_set
            w in loaded

    def count_in(container, keys):
        return sum(1 for w in keys if w in container)

    hits_set, hits_set_time = timed(lambda: count_in(key_set, queries))
    hits_zarvo, hits_zarvo_time = timed(lambda: count_in(loaded, queries))
    miss_set, miss_set_time = timed(lambda: count_in(key_set, misses))
    miss_zarvo, miss_zarvo_time = timed(lambda: count_in(loaded, misses))
    assert hits_set == hits_zarvo and miss_set == miss_zarvo

    print()
    print(f"{'':28}{'set':>14}{'ZARVO':>14}")
    print(f"{'build':28}{set_time:>12.3f} s{build_time:>12.3f} s")
    print(
        f"{'memory / image size':28}{set_size(key_set) / 1e6:>11.2f} MB{file_size / 1e6:>11.2f} MB"
    )
    print(f"{'save / load':28}{'':>14}{save_time:>6.3f}/{load_time:.3f} s")
    per = 1e9 / len(queries)
    print(
        f"{'membership, hits':28}{hits_set_time * per:>11.0f} ns{hits_zarvo_time * per:>11.0f} ns"
    )
    print(
        f"{'membership, misses':28}{miss_set_time * per:>11.0f} ns{miss_zarvo_time * per:>11.0f} ns"
    )
    print(f"{'hits / misses found':28}{hits_set:>8}/{miss_set:<5}{hits_zarvo:>8}/{miss_zarvo:<5}")

    print()
    print("queries on the loaded ZARVO:")
    for word in ("zebra", "zebras", "zzz", "Ångström"):
        print(f"  {word!r} in words: {word in loaded}")
    for word in ("antidisestablishment", "understandings", "cartwheels"):
        print(f"  prefixes({word!r}): {loaded.prefixes(word)}")
    accents = zarvo.ZARVO.compile_replaces(
        {"e": "é", "A": "Å", "o": "ö", "u": "ü", "n": "ñ", "c": "ç"}
    )
    for word in ("cafe", "Angstrom", "senor", "facade", "uber"):
        print(f"  similar_keys({word!r}): {loaded.similar_keys(word, accents)}")


if __name__ == "__main__":
    main(sys.argv)
