"""Every public method of every class called many times, on hits, misses and
errors, with generators abandoned half-way: the interpreter's count of
allocated blocks and the process's resident memory must stay flat."""

import gc
import io
import itertools
import os
import pickle
import sys

import pytest

import zarvo

UNDER_ASAN = "asan" in os.environ.get("LD_PRELOAD", "")
KEYS = sorted({"".join(p) for n in (1, 2, 3) for p in itertools.product("abcé", repeat=n)})
TABLE = zarvo.ZARVO.compile_replaces({"a": "b", "é": "e"})


def build(name, keys=KEYS):
    cls = getattr(zarvo, name)
    if name in ("IntZARVO", "IntCompletionZARVO"):
        return cls({k: i for i, k in enumerate(keys)})
    if name == "BytesZARVO":
        return cls([(k, k.encode() * 2) for k in keys])
    if name == "RecordZARVO":
        return cls("<HB", [(k, (i, len(k))) for i, k in enumerate(keys)])
    return cls(keys)


def empty(name):
    return zarvo.RecordZARVO("<HB") if name == "RecordZARVO" else getattr(zarvo, name)()


def attempt(call, *args):
    try:
        result = call(*args)
        if hasattr(result, "__next__"):
            # Abandoned after its first step.
            next(result, None)
            return None
        return result
    except Exception:
        return None


def half_and_whole(make):
    g = make()
    next(g, None)
    del g
    return list(make())


def operations(name, obj, image, path):
    """Calls covering every public method of obj's class: hits, misses,
    refused arguments."""
    ops = [
        lambda: "ab" in obj,
        lambda: b"ab" in obj,
        lambda: "zz" in obj,
        lambda: attempt(obj.__contains__, 5),
        lambda: obj.has_key("abc"),
        lambda: obj.has_key("x"),
        lambda: attempt(obj.has_key, None),
        lambda: attempt(obj.has_key, b"a"),
        lambda: attempt(obj.has_key, "\ud800"),
        lambda: obj.b_has_key(b"ab"),
        lambda: attempt(obj.b_has_key, "ab"),
        lambda: attempt(obj.b_has_key, None),
        lambda: obj.prefixes("abcx"),
        lambda: obj.b_prefixes(b"abcx"),
        lambda: attempt(obj.prefixes, None),
        lambda: attempt(obj.prefixes, "a\udc00"),
        lambda: half_and_whole(lambda: obj.iterprefixes("abc")),
        lambda: attempt(obj.iterprefixes, None),
        lambda: attempt(obj.iterprefixes, 5),
        lambda: obj.matches("xabc ab\u00e9"),
        lambda: obj.tokenize("xabc ab\u00e9"),
        lambda: half_and_whole(lambda: obj.itermatches("xabc abc")),
        lambda: half_and_whole(lambda: obj.itertokenize("xabc abc")),
        lambda: attempt(obj.matches, None),
        lambda: attempt(obj.tokenize, "a\udc00"),
        lambda: attempt(obj.itermatches, b"a"),
        lambda: attempt(next, obj.itertokenize("a\udc00")),
        lambda: obj.similar_keys("aaé", TABLE),
        lambda: obj.similar_keys("xyz", TABLE),
        lambda: attempt(obj.similar_keys, "ab", {b"a": (b"b",)}),
        lambda: attempt(obj.similar_keys, "ab", {b"a": None}),
        lambda: attempt(obj.similar_keys, "a\ud800", TABLE),
        lambda: zarvo.ZARVO.compile_replaces({"a": "b", "c": "d"}),
        lambda: attempt(zarvo.ZARVO.compile_replaces, {"ab": "c"}),
        lambda: obj._size(),
        lambda: obj._total_size(),
        lambda: obj._file_size(),
        lambda: len(obj),
        lambda: len(empty(name).frombytes(image)),
        lambda: attempt(iter, obj),
        lambda: obj.tobytes(),
        lambda: empty(name).frombytes(image),
        lambda: attempt(empty(name).frombytes, image[: len(image) // 2]),
        lambda: attempt(empty(name).frombytes, bytearray(image)),
        lambda: empty(name).__setstate__(image),
        lambda: obj.__reduce__(),
        lambda: empty(name).read(io.BytesIO(image)),
        lambda: obj.write(io.BytesIO()),
        lambda: obj.save(path),
        lambda: empty(name).load(path),
        lambda: attempt(empty(name).load, path + ".missing"),
        lambda: attempt(empty(name).load, os.path.dirname(path)),
        lambda: attempt(empty(name).load, 5),
        lambda: build(name, KEYS[:20]),
        lambda: attempt(build, name, ["b", "a", ""]),
        lambda: attempt(obj._build_from_iterable, [b"a", 5]),
    ]
    if name != "RecordZARVO":
        ops.append(lambda: pickle.loads(pickle.dumps(obj)))
    if hasattr(obj, "frombuffer"):
        ops += [
            lambda: empty(name).frombuffer(image),
            lambda: attempt(empty(name).frombuffer, image[:9]),
            lambda: attempt(empty(name).frombuffer, 5),
        ]
    if hasattr(obj, "mmap"):
        ops += [
            lambda: empty(name).mmap(path),
            lambda: attempt(empty(name).mmap, path + ".missing"),
        ]
    if hasattr(obj, "keys"):
        ops += [
            lambda: obj.keys("a"),
            lambda: obj.keys("zz"),
            lambda: attempt(obj.keys, None),
            lambda: half_and_whole(lambda: obj.iterkeys("b")),
            lambda: attempt(obj.iterkeys, b"a"),
            lambda: attempt(list, obj.iterkeys(None)),
            lambda: obj.has_keys_with_prefix("ab"),
            lambda: obj.has_keys_with_prefix("x"),
            lambda: attempt(obj.has_keys_with_prefix, None),
            lambda: obj._transitions(),
        ]
    if hasattr(obj, "get"):
        ops += [
            lambda: obj.get("ab"),
            lambda: obj.get("zz", 7),
            lambda: obj.get(b"ab"),
            lambda: attempt(obj.get, 5),
            lambda: obj["abc"],
            lambda: attempt(obj.__getitem__, "zz"),
            lambda: attempt(obj.__getitem__, 5),
            lambda: obj.get_value("ab"),
            lambda: obj.get_value("zz"),
            lambda: attempt(obj.get_value, None),
            lambda: attempt(obj.get_value, b"a"),
            lambda: obj.b_get_value(b"ab"),
            lambda: attempt(obj.b_get_value, None),
            lambda: attempt(obj.b_get_value, "a"),
        ]
    if hasattr(obj, "items"):
        ops += [
            lambda: obj.items("a"),
            lambda: obj.items("zz"),
            lambda: half_and_whole(lambda: obj.iteritems("")),
            lambda: attempt(obj.items, None),
            lambda: attempt(list, obj.iteritems(None)),
            lambda: obj.values("a"),
            lambda: half_and_whole(lambda: obj.itervalues("")),
            lambda: attempt(obj.values, None),
            lambda: attempt(list, obj.itervalues(None)),
            lambda: half_and_whole(lambda: iter(obj)),
        ]
    if hasattr(obj, "similar_items"):
        ops += [
            lambda: obj.similar_items("aaé", TABLE),
            lambda: obj.similar_item_values("aaé", TABLE),
            lambda: attempt(obj.similar_items, "ab", {b"a": (b"b", 5)}),
            lambda: obj._raw_key("a", b"xyz"),
            lambda: attempt(obj._raw_key, "a", None),
        ]
    return ops


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def settled_blocks():
    gc.collect()
    gc.collect()
    return sys.getallocatedblocks()


@pytest.mark.parametrize(
    "name",
    ["ZARVO", "CompletionZARVO", "IntZARVO", "IntCompletionZARVO", "BytesZARVO", "RecordZARVO"],
)
def test_repeated_calls_keep_memory_flat(name, tmp_path, monkeypatch):
    # Reports to the unraisable hook are expected; they need not be printed.
    monkeypatch.setattr(sys, "unraisablehook", lambda report: None)
    obj = build(name)
    image = obj.tobytes()
    ops = operations(name, obj, image, str(tmp_path / "image"))

    def run(rounds):
        for _ in range(rounds):
            for op in ops:
                op()

    # Caches of the interpreter fill during the first rounds.
    run(60)
    rounds = 150 if UNDER_ASAN else 300
    # An object lost by any one call grows the count by one each round, in
    # every run; the interpreter's own caches move it by up to some dozens
    # of blocks now and then. So a leak shows in two runs in a row.
    grown_blocks = []
    resident = resident_bytes()
    for _ in range(2):
        blocks = settled_blocks()
        run(rounds)
        grown_blocks.append(settled_blocks() - blocks)
    grown_resident = resident_bytes() - resident
    assert min(grown_blocks) < rounds, grown_blocks
    if not UNDER_ASAN:
        # The sanitizer holds freed memory back, so resident memory is only
        # meaningful in the plain build.
        assert grown_resident < 4 << 20, grown_resident
