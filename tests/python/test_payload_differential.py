"""Random differential tests of the payload classes against a dict of lists."""

import pickle
import random
import struct

import pytest

import zarvo
from payload_models import dict_of_lists, entries_below, prefixes_of, similar_model

ALPHABET = "abcé\u00e4\u4e2d"
REPLACES = {"a": "b", "b": "a", "é": "\u00e4", "c": "\u4e2d"}


def variant(rng, key):
    """key with some of its replaceable characters replaced."""
    return "".join(REPLACES[c] if c in REPLACES and rng.random() < 0.5 else c for c in key)


def random_pairs(rng, payload):
    keys = [
        "".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, 5)))
        for _ in range(rng.randint(1, 60))
    ]
    # Variants of stored keys, so that the similar-key searches find some.
    keys += [variant(rng, k) for k in keys for _ in range(2)]
    return [(rng.choice(keys), payload(rng)) for _ in range(rng.randint(1, 150))]


def random_payload(rng):
    size = rng.choice([0, 1, 2, 3, 4, 5, 8, 20, 60])
    return bytes(rng.randrange(256) for _ in range(size))


def probes_for(model, rng):
    probes = {"", "\x00", "a\x00b", "zz", "aaaaaa"}
    for k in model:
        probes.update(k[:n] for n in range(len(k) + 1))
        probes.update([k + "a", k + "\x00a"])
    probes.update(
        "".join(rng.choice(ALPHABET) for _ in range(rng.randint(1, 4))) for _ in range(30)
    )
    return sorted(probes)


def check_against_model(obj, model, separator, decode, rng):
    """Every query of obj against the model; decode maps a stored payload
    to what the object reports for it."""
    reported = {k: [decode(p) for p in v] for k, v in model.items()}
    table = zarvo.ZARVO.compile_replaces(REPLACES)
    for probe in probes_for(model, rng):
        expected = reported.get(probe)
        assert obj.get(probe) == expected
        assert obj.b_get_value(probe.encode()) == (expected or [])
        assert (probe in obj) == (probe in model)
        entries = [(k, decode(p)) for k, p in entries_below(model, probe, separator)]
        assert obj.items(probe) == entries
        assert list(obj.iteritems(probe)) == entries
        assert obj.keys(probe) == [k for k, _ in entries]
        assert list(obj.iterkeys(probe)) == [k for k, _ in entries]
        if "\x00" not in probe:
            assert obj.prefixes(probe) == prefixes_of(model, probe)
            found = similar_model(model, probe, REPLACES)
            assert obj.similar_items(probe, table) == [(k, reported[k]) for k in found]
            assert obj.similar_item_values(probe, table) == [reported[k] for k in found]


SEPARATORS = [b"\x01", b"\x02", b"\x41", b"\xff"]


@pytest.mark.parametrize("separator", SEPARATORS)
@pytest.mark.parametrize("seed", range(6))
def test_bytes_zarvo_against_dict_of_lists(seed, separator):
    rng = random.Random(seed * 31 + separator[0])
    pairs = random_pairs(rng, random_payload)
    model = dict_of_lists(pairs)
    b = zarvo.BytesZARVO(pairs, payload_separator=separator)
    check_against_model(b, model, separator, lambda p: p, rng)
    restored = pickle.loads(pickle.dumps(b))
    check_against_model(restored, model, separator, lambda p: p, rng)


@pytest.mark.parametrize("separator", SEPARATORS)
@pytest.mark.parametrize("seed", range(4))
def test_record_zarvo_against_dict_of_lists(seed, separator):
    rng = random.Random(seed * 17 + separator[0])
    fmt = rng.choice(["<H", ">I", "<hb", "=d"])
    size = struct.calcsize(fmt)
    pairs = random_pairs(rng, lambda r: bytes(r.randrange(256) for _ in range(size)))
    if fmt == "=d":
        # NaN records do not compare equal; keep every record a number.
        pairs = [(k, struct.pack(fmt, float(i % 97))) for i, (k, _) in enumerate(pairs)]
    model = dict_of_lists(pairs)
    records = [(k, struct.unpack(fmt, p)) for k, p in pairs]
    r = zarvo.RecordZARVO(fmt, records, payload_separator=separator)
    decode = lambda p: struct.unpack(fmt, p)  # noqa: E731
    check_against_model(r, model, separator, decode, rng)
    check_against_model(pickle.loads(pickle.dumps(r)), model, separator, decode, rng)


def test_sorted_input_gives_the_same_object():
    rng = random.Random(3)
    pairs = random_pairs(rng, random_payload)
    b = zarvo.BytesZARVO(pairs)
    ordered = sorted(set(pairs), key=lambda kp: b._raw_key(*kp))
    assert zarvo.BytesZARVO(ordered, input_is_sorted=True).tobytes() == b.tobytes()
