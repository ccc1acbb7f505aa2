"""The whole table: which rows each dataset gets, in the order shown."""

from . import queries
from .batch_rows import batch_rows
from .build_rows import build_rows, probe_build_row
from .completion_rows import completion_row, iterkeys_row, similar_row
from .lookup_rows import contains_row, in_cache_lookup_row, lookup_row, prefixes_row
from .persistence_rows import (
    load_memory_row,
    load_row,
    pickle_row,
    resident_row,
    sharing_row,
    size_row,
)
from .scan_rows import scan_rows

# The similar-key rows need keys with umlauts: the German list (and the
# smoke set, which has a few).
SIMILAR_DATASETS = ("wngerman", "smoke")
# Scanning a 10 MB text takes a minute a row: the target list only.
SCAN_DATASETS = ("wamerican-huge", "smoke")


def regular_rows(dataset_name):
    rows = build_rows()
    rows += [size_row(kind) for kind in ("keys", "completion", "int", "bytes", "record")]
    rows += [load_memory_row(kind) for kind in ("keys", "completion", "int", "bytes", "record")]
    # Private memory whichever way the image is opened; file pages where it
    # is mapped.
    rows += [
        resident_row("completion", mode, "anon") for mode in ("load", "mmap", "buffer", "mapped")
    ]
    rows += [resident_row("completion", mode, "file") for mode in ("mmap", "mapped")]
    rows += [
        sharing_row("mmap", {"zarvo": "ZARVO().mmap(path)", "marisa-trie": "Trie().mmap(path)"}),
        sharing_row(
            "load",
            {
                "zarvo": "ZARVO().load(path)",
                "set/dict": "pickle.load(file)",
                "marisa-trie": "Trie().load(path)",
            },
        ),
    ]
    for kind in ("keys", "completion"):
        rows += [load_row(kind, source) for source in ("file", "bytes", "mmap", "buffer", "mapped")]
    rows += [contains_row("hits"), contains_row("misses")]
    for kind in ("int", "int-completion", "bytes", "record"):
        rows += [lookup_row(kind, "hits"), lookup_row(kind, "misses")]
    rows.append(in_cache_lookup_row())
    rows += batch_rows()
    rows += [prefixes_row(w) for w in ("hits", "misses", "mixed")]
    targets = list(queries.COMPLETION_TARGETS) + [None]
    rows += [completion_row("keys", "completion", t) for t in targets]
    rows += [completion_row("iterkeys", "completion", t) for t in targets]
    rows += [completion_row("items", "int-completion", t) for t in targets]
    rows += [completion_row("items", "bytes", 17), completion_row("items", "record", 17)]
    rows.append(iterkeys_row())
    if dataset_name in SIMILAR_DATASETS:
        rows.append(similar_row())
    if dataset_name in SCAN_DATASETS:
        rows += scan_rows()
    rows += [pickle_row(kind, d) for kind in ("keys", "completion") for d in ("dumps", "loads")]
    return rows


LARGE_IMPLS = ("zarvo", "set/dict", "marisa-trie", "dartsclone")


def large_rows():
    """Build and memory rows and a few lookups for the 5-million-key set."""
    keys_calls = {
        "zarvo": "ZARVO(keys)",
        "set/dict": "set(keys)",
        "marisa-trie": "Trie(keys)",
        "dartsclone": "build(sorted(encoded keys))",
    }
    sorted_calls = dict(
        keys_calls, zarvo="ZARVO(keys, input_is_sorted=True)", dartsclone="build(encoded keys)"
    )
    rows = [
        probe_build_row(False, keys_calls),
        probe_build_row(True, sorted_calls),
        size_row("keys"),
        load_memory_row("keys"),
        sharing_row("mmap", {"zarvo": "ZARVO().mmap(path)", "marisa-trie": "Trie().mmap(path)"}),
        load_row("keys", "file"),
        load_row("keys", "mmap"),
        contains_row("hits"),
        contains_row("misses"),
        prefixes_row("hits"),
        completion_row("keys", "completion", 17),
    ]
    return rows
