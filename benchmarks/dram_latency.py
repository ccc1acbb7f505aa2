"""The DRAM-latency limit of a batch lookup on this machine: the time of one
dependent cache miss (a pointer chase over an array far larger than the
caches), and that time divided by the walks a batch keeps in flight.

    python benchmarks/dram_latency.py [--mib 512] [--lanes 16]
"""

import argparse
import time

import numpy as np


def chase_ns(mib, steps=2_000_000, seed=1):
    n = mib * 1024 * 1024 // 8
    rng = np.random.default_rng(seed)
    # One cycle through every slot, in random order: each load depends on
    # the one before and lands on a line not yet in cache.
    order = rng.permutation(n)
    nxt = np.empty(n, dtype=np.int64)
    nxt[order[:-1]] = order[1:]
    nxt[order[-1]] = order[0]
    chain = nxt.tolist() if n <= 1 << 22 else None
    index = int(order[0])
    start = time.perf_counter()
    if chain is not None:
        for _ in range(steps):
            index = chain[index]
    else:
        view = memoryview(nxt)
        for _ in range(steps):
            index = view[index]
    elapsed = time.perf_counter() - start
    # The interpreter's own cost per step, measured on an array in cache.
    small = np.arange(1, 4097, dtype=np.int64)
    small[-1] = 0
    view = memoryview(small)
    index = 0
    start = time.perf_counter()
    for _ in range(steps):
        index = view[index]
    overhead = time.perf_counter() - start
    return max(elapsed - overhead, 0.0) / steps * 1e9


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mib", type=int, default=512)
    parser.add_argument("--lanes", type=int, default=16)
    args = parser.parse_args()
    miss = chase_ns(args.mib)
    limit = miss / args.lanes
    print(f"dependent miss: {miss:.1f} ns; {args.lanes} keys in flight: {limit:.2f} ns/key")


if __name__ == "__main__":
    main()
