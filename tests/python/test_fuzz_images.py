"""Random, truncated, extended, bit-flipped and miscounted images of every
class, through every loader and through the command-line tools: each load
and each query must answer or raise an ordinary Python exception, in bounded
time. Every batch runs in a child process (this file run as a script), so a
crash or a hang fails one test instead of ending the run.
"""

import itertools
import json
import os
import random
import resource
import shutil
import struct
import subprocess
import sys
import sysconfig
import tempfile
import time

import pytest

CLASSES = [
    "ZARVO",
    "CompletionZARVO",
    "IntZARVO",
    "IntCompletionZARVO",
    "BytesZARVO",
    "RecordZARVO",
]
DAMAGE = ["random", "truncated", "extended", "flipped", "miscounted"]
IMAGES_PER_BATCH = 24
# Seconds one damaged image may take through every loader and query
# (generous: the sanitizer build is several times slower).
IMAGE_SECONDS = 10.0
BATCH_SECONDS = 120
UNDER_ASAN = "asan" in os.environ.get("LD_PRELOAD", "")
GENERATOR_STEPS = 64

WORDS = [
    "a",
    "ab",
    "abc",
    "abd",
    "b",
    "ba",
    "bab",
    "c",
    "ca",
    "cab",
    "é",
    "éa",
    "\u00e4b",
    "\u4e2d",
    "\u4e2d\u6587",
    "\U0001f600",
    "zz",
    "zzz",
]
PROBES = WORDS + ["", "x", "abz", "a\x00b", "ab\x01", "\x01", "\xff", "éé", "zzzz", "bac"]


# --- child side ---------------------------------------------------------


def source_object(zarvo, name):
    """A real object of class name, built from WORDS."""
    cls = getattr(zarvo, name)
    if name in ("ZARVO", "CompletionZARVO"):
        return cls(WORDS)
    if name in ("IntZARVO", "IntCompletionZARVO"):
        return cls({w: i * 977 for i, w in enumerate(WORDS)})
    if name == "BytesZARVO":
        return cls([(w, bytes([i, 255 - i]) * (i % 3)) for i, w in enumerate(WORDS)])
    return cls("<HB", [(w, (i * 300, i)) for i, w in enumerate(WORDS)])


def empty_object(zarvo, name):
    cls = getattr(zarvo, name)
    return cls("<HB") if name == "RecordZARVO" else cls()


def counts_of(data):
    """Offsets and values of the dictionary count and, when there is room
    for it, the guide count."""
    fields = []
    if len(data) >= 4:
        (units,) = struct.unpack_from("<I", data, 0)
        fields.append((0, units))
        guide_at = 4 + 4 * units
        if guide_at + 4 <= len(data):
            fields.append((guide_at, struct.unpack_from("<I", data, guide_at)[0]))
    return fields


def damaged_images(kind, data, rng, count):
    for _ in range(count):
        if kind == "random":
            size = rng.choice([0, 1, 3, 4, 5, 8, 12, rng.randrange(64), len(data)])
            image = bytes(rng.randrange(256) for _ in range(size))
            if rng.random() < 0.6:
                # Plausible counts make the readers go past the headers:
                # random units, and a guide as long as the dictionary.
                units = rng.randrange(1, 300)
                image = (
                    struct.pack("<I", units)
                    + bytes(rng.randrange(256) for _ in range(4 * units))
                    + struct.pack("<I", units)
                    + bytes(rng.randrange(256) for _ in range(2 * units))
                )
        elif kind == "truncated":
            image = data[: rng.randrange(len(data))]
        elif kind == "extended":
            image = data + bytes(rng.randrange(256) for _ in range(rng.randrange(1, 40)))
        elif kind == "flipped":
            image = bytearray(data)
            for _ in range(rng.choice([1, 1, 2, 3, 8, 40])):
                image[rng.randrange(len(image))] ^= 1 << rng.randrange(8)
            image = bytes(image)
        else:
            image = bytearray(data)
            offset, value = rng.choice(counts_of(data))
            new = rng.choice(
                [
                    0,
                    1,
                    value - 1,
                    value + 1,
                    value * 2,
                    2**31 - 1,
                    2**32 - 1,
                    2**30,
                    rng.randrange(2**32),
                ]
            )
            image[offset : offset + 4] = struct.pack("<I", new % 2**32)
            image = bytes(image)
        yield image


class Fault(Exception):
    pass


def outcome(call):
    """What call() gives: its result, or the name of the exception it
    raised. A SystemError or a MemoryError from a small image is a fault."""
    try:
        return call()
    except (SystemError, MemoryError) as error:
        raise Fault("%r" % (error,))
    except Exception as error:
        return type(error).__name__


def partial(generator_call, steps=GENERATOR_STEPS):
    """Up to steps values of a generator, which is then abandoned."""
    return lambda: list(itertools.islice(generator_call(), steps))


def query_calls(zarvo, obj):
    """(name, call) for every query method obj's class has, on every probe."""
    table = zarvo.ZARVO.compile_replaces({"a": "b", "b": "a", "é": "e"})
    calls = [
        ("_size", obj._size),
        ("_total_size", obj._total_size),
        ("_file_size", obj._file_size),
        ("tobytes", obj.tobytes),
        ("len", lambda: len(obj)),
        ("iter", partial(lambda: iter(obj))),
    ]
    if hasattr(obj, "_transitions"):
        calls.append(("_transitions", obj._transitions))
    for p in PROBES:
        b = p.encode("utf-8")
        calls += [
            ("in", lambda p=p: p in obj),
            ("b in", lambda b=b: b in obj),
            ("has_key", lambda p=p: obj.has_key(p)),
            ("b_has_key", lambda b=b: obj.b_has_key(b)),
            ("prefixes", lambda p=p: obj.prefixes(p)),
            ("b_prefixes", lambda b=b: obj.b_prefixes(b)),
            ("iterprefixes", partial(lambda p=p: obj.iterprefixes(p))),
            ("similar_keys", lambda p=p: obj.similar_keys(p, table)),
        ]
        if hasattr(obj, "keys"):
            calls += [
                ("keys", lambda p=p: obj.keys(p)),
                ("iterkeys", partial(lambda p=p: obj.iterkeys(p))),
                ("iterkeys half", partial(lambda p=p: obj.iterkeys(p), 2)),
                ("has_keys_with_prefix", lambda p=p: obj.has_keys_with_prefix(p)),
            ]
        if hasattr(obj, "get"):
            calls += [
                ("get", lambda p=p: obj.get(p, "none")),
                ("b get", lambda b=b: obj.get(b)),
                ("getitem", lambda p=p: obj[p]),
                ("get_value", lambda p=p: obj.get_value(p)),
                ("b_get_value", lambda b=b: obj.b_get_value(b)),
            ]
        if hasattr(obj, "items"):
            calls += [
                ("items", lambda p=p: obj.items(p)),
                ("iteritems", partial(lambda p=p: obj.iteritems(p))),
                ("iteritems half", partial(lambda p=p: obj.iteritems(p), 2)),
                ("values", lambda p=p: obj.values(p)),
                ("itervalues", partial(lambda p=p: obj.itervalues(p))),
            ]
        if hasattr(obj, "similar_items"):
            calls += [
                ("similar_items", lambda p=p: obj.similar_items(p, table)),
                ("similar_item_values", lambda p=p: obj.similar_item_values(p, table)),
            ]
    return calls


def answers(zarvo, obj):
    return [(name, outcome(call)) for name, call in query_calls(zarvo, obj)]


def loaders(zarvo, name, path):
    """(loader name, function (object, image) -> object) for every loader
    the class has."""

    def to_file(image):
        with open(path, "wb") as f:
            f.write(image)
        return path

    result = [
        ("frombytes", lambda obj, image: obj.frombytes(image)),
        ("load", lambda obj, image: obj.load(to_file(image))),
    ]
    cls = getattr(zarvo, name)
    if hasattr(cls, "frombuffer"):
        result.append(("frombuffer", lambda obj, image: obj.frombuffer(bytearray(image))))
    if hasattr(cls, "mmap"):
        result.append(("mmap", lambda obj, image: obj.mmap(to_file(image))))
    return result


def run_image_batch(name, kind, seed, count):
    import zarvo

    rng = random.Random("%s/%s/%d" % (name, kind, seed))
    source = source_object(zarvo, name)
    data = source.tobytes()
    expected = answers(zarvo, source)
    summary = {}
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "image")
        for number, image in enumerate(damaged_images(kind, data, rng, count)):
            started = time.monotonic()
            for how, load in loaders(zarvo, name, path):
                # Loaded over a built object: a failed load must leave it
                # answering all the same.
                obj = source_object(zarvo, name)
                try:
                    load(obj, image)
                    result = "loaded"
                except (SystemError, MemoryError) as error:
                    raise Fault("%s of image %d: %r" % (how, number, error))
                except Exception as error:
                    result = type(error).__name__
                summary[result] = summary.get(result, 0) + 1
                got = answers(zarvo, obj)
                if kind == "extended" and got != expected:
                    # Bytes after the images are ignored.
                    raise Fault("%s of an extended image answers otherwise" % how)
                del obj
            elapsed = time.monotonic() - started
            if elapsed > IMAGE_SECONDS:
                raise Fault("image %d (%r) took %.1f s" % (number, image, elapsed))
    summary["max_rss_kb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    return summary


def child_main(argv):
    if not UNDER_ASAN:
        # A tiny image must never make the module allocate much.
        limit = 2 << 30
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    try:
        summary = run_image_batch(argv[0], argv[1], int(argv[2]), int(argv[3]))
    except Fault as fault:
        print("fault: %s" % fault, file=sys.stderr)
        return 1
    print(json.dumps(summary))
    return 0


# --- parent side --------------------------------------------------------


def run_child(*args):
    env = dict(os.environ)
    if UNDER_ASAN:
        # A huge allocation then fails as MemoryError instead of taking the
        # machine's memory.
        env["ASAN_OPTIONS"] = (
            env.get("ASAN_OPTIONS", "") + ":allocator_may_return_null=1:max_allocation_size_mb=1024"
        )
    try:
        child = subprocess.run(
            [sys.executable, os.path.abspath(__file__)] + list(args),
            capture_output=True,
            text=True,
            timeout=BATCH_SECONDS,
            env=env,
            cwd=os.path.dirname(os.path.abspath(__file__)),
        )
    except subprocess.TimeoutExpired:
        pytest.fail("batch %s did not finish in %d s" % (args, BATCH_SECONDS))
    assert child.returncode == 0, "batch %s ended with status %d:\n%s" % (
        args,
        child.returncode,
        child.stderr[-6000:],
    )
    return json.loads(child.stdout)


@pytest.mark.parametrize("kind", DAMAGE)
@pytest.mark.parametrize("name", CLASSES)
def test_damaged_images(name, kind):
    summary = run_child(name, kind, "1", str(IMAGES_PER_BATCH))
    if kind == "truncated":
        assert "loaded" not in summary, summary
    if kind == "extended":
        assert set(summary) == {"loaded", "max_rss_kb"}, summary


def find_tool(name):
    for directory in (
        [os.environ.get("ZARVO_TOOL_DIR")]
        + os.environ.get("PATH", "").split(os.pathsep)
        + [sysconfig.get_path("scripts")]
    ):
        if directory:
            candidate = os.path.join(directory, name)
            if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
                return candidate
    return shutil.which(name)


TOOLS = {
    # name -> arguments after the image
    "zarvo-lookup": ["a", "abc", "x", "\u4e2d", ""],
    "zarvo-complete": ["-n", "50", "-v", "", "a", "\u4e2d", "zq"],
    "zarvo-prefixes": ["-v", "abcd", "zzzz", "\u4e2d\u6587x"],
    "zarvo-stats": [],
}
TOOL_IMAGES = 10
TOOL_SECONDS = 20


@pytest.mark.parametrize("tool", sorted(TOOLS))
@pytest.mark.parametrize("name", ["ZARVO", "CompletionZARVO", "IntCompletionZARVO", "BytesZARVO"])
def test_tools_on_damaged_images(tool, name, tmp_path):
    program = find_tool(tool)
    if program is None:
        if os.environ.get("CI"):
            pytest.fail(tool + " is not installed")
        pytest.skip(tool + " is not installed")
    import zarvo

    data = source_object(zarvo, name).tobytes()
    rng = random.Random("%s/%s" % (tool, name))
    path = tmp_path / "image"
    statuses = set()
    for kind in DAMAGE:
        for image in damaged_images(kind, data, rng, TOOL_IMAGES // 2):
            path.write_bytes(image)
            try:
                run = subprocess.run(
                    [program, str(path)] + TOOLS[tool], capture_output=True, timeout=TOOL_SECONDS
                )
            except subprocess.TimeoutExpired:
                pytest.fail("%s did not finish in %d s on %r" % (tool, TOOL_SECONDS, image))
            # 0 and 1 answer, 3 refuses the image; anything else (a signal,
            # a sanitizer's status, a complaint about the command line) is a fault.
            assert run.returncode in (0, 1, 3), "%s ended with %d on %r:\n%s" % (
                tool,
                run.returncode,
                image,
                run.stderr.decode(errors="replace")[-4000:],
            )
            statuses.add(run.returncode)
    assert 3 in statuses


if __name__ == "__main__":
    sys.exit(child_main(sys.argv[1:]))
