"""Build time and peak memory of ZARVO against marisa-trie, fresh processes.

    python benchmarks/build-ratios.py [--runs N] KEYFILE...

Each build runs in an interpreter of its own that reads the keys (one a
line), sorts them first for the sorted rows, takes its resident size, builds
once and reports the wall time and the peak resident size (getrusage
maxrss). Memory is the peak less the interpreter's resident size before the
keys were read, so it counts the list of keys and everything the build
holds. Figures are medians of N runs (3 unless told).
"""

import json
import os
import statistics
import subprocess
import sys

CHILD = r"""
import json, resource, sys, time
kind, path = sys.argv[1], sys.argv[2]
def rss():
    with open('/proc/self/statm') as f:
        return int(f.read().split()[1]) * 4096
import zarvo, marisa_trie
base = rss()
with open(path, encoding='utf-8') as f:
    keys = [line[:-1] if line.endswith('\n') else line for line in f]
keys = [k for k in keys if k]
if kind.endswith('sorted'):
    keys.sort()
start = time.perf_counter()
if kind == 'zarvo':
    obj = zarvo.ZARVO(keys)
elif kind == 'zarvo-sorted':
    obj = zarvo.ZARVO(keys, input_is_sorted=True)
elif kind.startswith('marisa'):
    obj = marisa_trie.Trie(keys)
seconds = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(json.dumps({'seconds': seconds, 'peak': peak - base, 'keys': len(keys)}))
"""

KINDS = ("marisa", "zarvo", "marisa-sorted", "zarvo-sorted")


def run(kind, path):
    done = subprocess.run(
        [sys.executable, "-c", CHILD, kind, path], capture_output=True, text=True, check=True
    )
    return json.loads(done.stdout.strip().splitlines()[-1])


def main(argv):
    runs = 3
    if argv[:1] == ["--runs"]:
        runs, argv = int(argv[1]), argv[2:]
    for path in argv:
        results = {}
        for kind in KINDS:
            samples = [run(kind, path) for _ in range(runs)]
            results[kind] = {
                "seconds": statistics.median(s["seconds"] for s in samples),
                "peak": statistics.median(s["peak"] for s in samples),
                "keys": samples[0]["keys"],
            }
        name = os.path.basename(path)
        print(f"{name} ({results['zarvo']['keys']} keys), median of {runs}")
        for kind in KINDS:
            r = results[kind]
            print(f"  {kind:14} {r['seconds']:8.2f} s {r['peak'] / 2**20:8.0f} MB")
        for kind, peer in (
            ("zarvo", "marisa"),
            ("zarvo-sorted", "marisa-sorted"),
            ("zarvo-sorted", "marisa"),
        ):
            speed = results[peer]["seconds"] / results[kind]["seconds"]
            memory = results[kind]["peak"] / results[peer]["peak"]
            print(f"  {kind} vs {peer}: speed {speed:.2f}x, memory {memory:.2f}x")
        sys.stdout.flush()


if __name__ == "__main__":
    main(sys.argv[1:])
