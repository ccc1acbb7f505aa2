"""Objects of every class with random contents, and a record of every query
they answer, so that objects loaded in different ways can be compared."""

import random
import struct

import zarvo

ALPHABET = "abcé\u00e4\u4e2d"
REPLACES = {"a": "b", "b": "a", "é": "\u00e4", "c": "\u4e2d"}
RECORD_FORMAT = "<hB"


def random_key(rng, max_length=5, min_length=0):
    return "".join(rng.choice(ALPHABET) for _ in range(rng.randint(min_length, max_length)))


def random_keys(rng):
    keys = {random_key(rng, min_length=1) for _ in range(rng.randint(1, 80))}
    # Variants of stored keys, so that the similar-key searches find some.
    return sorted(keys | {"".join(REPLACES.get(c, c) for c in k) for k in keys})


def random_payload(rng):
    return bytes(rng.randrange(256) for _ in range(rng.choice([0, 1, 3, 8])))


def random_record(rng):
    return (rng.randint(-(2**15), 2**15 - 1), rng.randrange(256))


def build(name, rng):
    """A new object of the class named name with random contents."""
    keys = random_keys(rng)
    if name in ("ZARVO", "CompletionZARVO"):
        return getattr(zarvo, name)(keys)
    if name in ("IntZARVO", "IntCompletionZARVO"):
        return getattr(zarvo, name)((k, rng.randrange(2**31)) for k in keys)
    pairs = [(rng.choice(keys), None) for _ in range(rng.randint(1, 120))]
    if name == "BytesZARVO":
        return zarvo.BytesZARVO((k, random_payload(rng)) for k, _ in pairs)
    return zarvo.RecordZARVO(RECORD_FORMAT, [(k, random_record(rng)) for k, _ in pairs])


def empty(name):
    """An object of the class named name to load an image into."""
    if name == "RecordZARVO":
        return zarvo.RecordZARVO(RECORD_FORMAT)
    return getattr(zarvo, name)()


CLASS_NAMES = [
    "ZARVO",
    "CompletionZARVO",
    "IntZARVO",
    "IntCompletionZARVO",
    "BytesZARVO",
    "RecordZARVO",
]

# The queries taking a probe string, and those enumerating below a prefix
# (called with the probe as prefix); each is asked of the objects that
# have it.
PROBE_QUERIES = [
    "has_key",
    "prefixes",
    "iterprefixes",
    "get",
    "get_value",
    "has_keys_with_prefix",
    "__getitem__",
]
BYTES_QUERIES = ["b_has_key", "b_prefixes", "b_get_value"]
PREFIX_QUERIES = ["keys", "iterkeys", "items", "iteritems"]
SIMILAR_QUERIES = ["similar_keys", "similar_items", "similar_item_values"]


def outcome(call):
    """What a call gives: its result (generators listed), or the type and
    message of what it raised."""
    try:
        result = call()
        if hasattr(result, "__next__"):
            result = list(result)
        return ("result", result)
    except Exception as error:  # noqa: BLE001 - compared, not hidden
        return ("raised", type(error), str(error))


def probes(rng, count=40):
    found = {"", "\x00", "a\x00b", "zz"}
    found.update(random_key(rng, 6) for _ in range(count))
    return sorted(found)


def answers(obj, probe_list):
    """Every query of obj on every probe, in a comparable form."""
    table = zarvo.ZARVO.compile_replaces(REPLACES)
    record = [outcome(lambda: (obj._size(), obj._total_size(), obj._file_size()))]
    record.append(outcome(obj.keys) if hasattr(obj, "keys") else None)
    for probe in probe_list:
        record.append(outcome(lambda: probe in obj))
        for name in PROBE_QUERIES:
            if hasattr(obj, name):
                record.append(outcome(lambda: getattr(obj, name)(probe)))
        for name in BYTES_QUERIES:
            if hasattr(obj, name):
                record.append(outcome(lambda: getattr(obj, name)(probe.encode())))
        for name in PREFIX_QUERIES:
            if hasattr(obj, name):
                record.append(outcome(lambda: getattr(obj, name)(probe)))
        for name in SIMILAR_QUERIES:
            if hasattr(obj, name):
                record.append(outcome(lambda: getattr(obj, name)(probe, table)))
    return record


def misaligned(data):
    """A read-only buffer with data's bytes at an odd address."""
    return memoryview(b"\0" + data)[1:]


def image_damages(data, rng):
    """Truncations at every interesting length and a few corrupted copies."""
    lengths = sorted(
        {0, 1, 3, 4, 5, 7, 8, len(data) // 2, len(data) - 4, len(data) - 2, len(data) - 1}
        | {rng.randrange(len(data)) for _ in range(6)}
    )
    damaged = [data[:n] for n in lengths if 0 <= n < len(data)]
    for _ in range(8):
        copy = bytearray(data)
        for _ in range(rng.randint(1, 4)):
            copy[rng.randrange(len(copy))] = rng.randrange(256)
        damaged.append(bytes(copy))
    # Counts that claim more than there is: the dictionary's, the guide's.
    damaged.append(struct.pack("=I", 0xFFFFFFFF) + data[4:])
    guide_at = 4 + 4 * struct.unpack_from("=I", data)[0]
    if guide_at + 4 <= len(data):
        damaged.append(data[:guide_at] + struct.pack("=I", 0xFFFFFFFF) + data[guide_at + 4 :])
    damaged.append(data + b"trailing bytes")
    return damaged


def seeded(seed):
    return random.Random(seed)
