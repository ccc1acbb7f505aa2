"""Prints the sha256 of the images the module builds for a key file.

    python benchmarks/image-hashes.py KEYFILE...

For each file (one key per line, read as the suite reads its sets): ZARVO
and CompletionZARVO of the keys, IntZARVO of (key, position) pairs, from
unsorted input and from sorted input. A build change that alters a byte of
any image shows here.
"""

import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import zarvo  # noqa: E402
from suite import datasets  # noqa: E402


def digest(obj):
    return hashlib.sha256(obj.tobytes()).hexdigest()


def main(paths):
    for path in paths:
        with open(path, "rb") as f:
            keys, _ = datasets.decode_lines(f.read())
        name = os.path.basename(path)
        ordered = sorted(keys)
        pairs = [(k, i) for i, k in enumerate(keys)]
        # Each row is built within this iteration, so binding late is fine.
        rows = [
            ("ZARVO", lambda: zarvo.ZARVO(keys)),  # noqa: B023
            ("ZARVO sorted", lambda: zarvo.ZARVO(ordered, input_is_sorted=True)),  # noqa: B023
            ("CompletionZARVO", lambda: zarvo.CompletionZARVO(keys)),  # noqa: B023
            ("IntZARVO", lambda: zarvo.IntZARVO(pairs)),  # noqa: B023
        ]
        for label, build in rows:
            print(f"{name:32} {label:16} {digest(build())}", flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
