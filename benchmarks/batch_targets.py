"""The batch queries' figures on one word list: a million fresh query
strings (new str objects, no cached UTF-8 form) in random order, each
way of asking timed as the best of a few rounds, and the ratios the batch
paths are held to.

    python benchmarks/batch_targets.py [--words /usr/share/dict/american-english-huge]
        [--limit-ns 8.8]

--limit-ns is the per-key DRAM-latency limit that benchmarks/dram_latency.py
prints for this machine.
"""

import argparse
import random
import time

import marisa_trie
import pyarrow as pa
import pyarrow.compute as pc

import zarvo
from suite.batch_rows import TIMED
from suite.rows import make_run

N = 1_000_000


def way(body, **names):
    """The suite's timed statement body, taking each round's keys and
    column as items and column."""
    return make_run(TIMED[body], items=None, column=None, **names)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--words", default="/usr/share/dict/american-english-huge")
    parser.add_argument("--limit-ns", type=float, default=8.8)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    with open(args.words, encoding="utf-8") as f:
        words = sorted({w for w in f.read().split("\n") if w})
    rng = random.Random(1)

    def fresh():
        return [bytes(w, "utf-8").decode("utf-8") for w in (rng.choice(words) for _ in range(N))]

    keys_set = zarvo.ZARVO(words)
    values = zarvo.IntZARVO({w: i for i, w in enumerate(words)})
    trie = marisa_trie.Trie(words)
    value_set = pa.array(words)

    ways = {
        "[k in ZARVO for k in keys]": way("contains loop", obj=keys_set),
        "ZARVO.contains_many(list)": way("contains_many", obj=keys_set),
        "ZARVO.contains_many(pyarrow)": way("contains_many column", obj=keys_set),
        "[k in Trie for k in keys]": way("contains loop", obj=trie),
        "pyarrow.compute.is_in": way("pyarrow is_in", pc=pc, value_set=value_set),
        "[IntZARVO.get(k) for k in keys]": way("get loop", obj=values),
        "IntZARVO.get_many(list)": way("get_many", obj=values),
        "[Trie.get(k) for k in keys]": way("get loop", obj=trie),
    }
    # Round-robin, the best of each: a shared machine's load then weighs on
    # every way alike.
    r = dict.fromkeys(ways, float("inf"))
    for _ in range(args.rounds):
        for name, run in ways.items():
            keys = fresh()
            column = pa.array(keys)
            start = time.perf_counter()
            run(items=keys, column=column)
            r[name] = min(r[name], (time.perf_counter() - start) / N * 1e9)
    for name, ns in r.items():
        print(f"{name:34s} {ns:8.1f} ns/key")
    print()
    print(
        "membership, list / per-call loop: %.2f (at most 0.33)"
        % (r["ZARVO.contains_many(list)"] / r["[k in ZARVO for k in keys]"])
    )
    print(
        "membership, list vs marisa-trie loop: %.1fx (at least 8x)"
        % (r["[k in Trie for k in keys]"] / r["ZARVO.contains_many(list)"])
    )
    print(
        "IntZARVO.get_many, list vs marisa-trie loop: %.1fx (at least 4x)"
        % (r["[Trie.get(k) for k in keys]"] / r["IntZARVO.get_many(list)"])
    )
    print(
        "membership, pyarrow vs pyarrow.compute.is_in: %.1fx (at least 1x)"
        % (r["pyarrow.compute.is_in"] / r["ZARVO.contains_many(pyarrow)"])
    )
    print(
        "membership, pyarrow / DRAM-latency limit: %.1f (at most 3)"
        % (r["ZARVO.contains_many(pyarrow)"] / args.limit_ns)
    )


if __name__ == "__main__":
    main()
