"""Payload classes loading images they did not build: any answer or a clear
exception, never a crash or a read outside an array."""

import random
import struct

import pytest

import zarvo

BytesZARVO, RecordZARVO = zarvo.BytesZARVO, zarvo.RecordZARVO


def foreign(raw_keys):
    """An image whose stored byte strings are raw_keys, as they are."""
    return zarvo.CompletionZARVO(raw_keys).tobytes()


def test_raw_key_without_separator_is_no_entry():
    b = BytesZARVO().frombytes(foreign([b"abc", b"k\x01QQ==\n", b"zz"]))
    assert b.keys() == ["k"] and b.items() == [("k", b"A")]
    assert list(b.iterkeys()) == ["k"] and list(b.iteritems()) == [("k", b"A")]
    assert b.get("abc") is None and b.get("k") == [b"A"]
    assert "abc" not in b and b.prefixes("abcd") == []


def test_image_with_another_separator_finds_nothing():
    data = BytesZARVO([("a", b"1"), ("b", b"2")], payload_separator=b"\x02").tobytes()
    b = BytesZARVO().frombytes(data)
    assert b.keys() == [] and b.items() == [] and b.get("a") is None
    assert b.similar_items("a", {}) == []


@pytest.mark.parametrize(
    "text, payload",
    [
        (b"****", b""),
        (b"QQ", b"A"),
        (b"Q", b""),
        (b"QUJD\n\n\n", b"ABC"),
        (b"Q*U*J*D", b"ABC"),
        (b"\xff\x80QQ==", b"A"),
        (b"QQ==QQ==", b"A\x04\x10"),
        (b"=" * 9, b""),
        (b"/" * 7, b"\xff\xff\xff\xff\xff"),
    ],
)
def test_payload_text_outside_the_alphabet(text, payload):
    b = BytesZARVO().frombytes(foreign([b"k\x01" + text]))
    assert b.get("k") == [payload] and b.items() == [("k", payload)]


def test_entry_of_length_zero_and_value_at_the_root():
    # A root unit claiming a value: the completed raw key is empty.
    data = bytearray(BytesZARVO([("a", b"1")]).tobytes())
    data[4:8] = (struct.unpack("=I", data[4:8])[0] | (1 << 8)).to_bytes(4, "little")
    b = BytesZARVO().frombytes(bytes(data))
    assert ("a", b"1") in b.items() and b.get("a") == [b"1"]


def test_dictionary_without_guide_units():
    d = BytesZARVO([("a", b"1")])
    image = zarvo.ZARVO().frombytes(d.tobytes()).tobytes() + b"\0\0\0\0"
    b = BytesZARVO().frombytes(image)
    # A key is stored when its separator leads on to a payload, which the
    # guide lists: without guide units no key has one, and every lookup
    # agrees.
    assert b.keys() == [] and b.get("a") is None and "a" not in b


def test_base_class_load_leaves_enumerator_usable():
    b = BytesZARVO([("a", b"1")])
    zarvo.ZARVO.frombytes(b, BytesZARVO([("z", b"9"), ("y", b"8")]).tobytes())
    # New dictionary, old guide: any answer, no read outside either.
    b.keys(), b.items(), b.get("z"), b.get("a")


def damaged_images(rng, data, count):
    for cut in range(0, len(data), max(1, len(data) // 40)):
        yield data[:cut]
    for _ in range(count):
        damaged = bytearray(data)
        for _ in range(rng.randint(1, 30)):
            damaged[rng.randrange(4, len(damaged))] = rng.randrange(256)
        yield bytes(damaged)


def every_answer(obj, probes):
    table = zarvo.ZARVO.compile_replaces({"a": "b", "b": "a"})
    for p in probes:
        obj.get(p), p in obj, obj.prefixes(p), obj.keys(p), obj.items(p)
        list(obj.iterkeys(p)), list(obj.iteritems(p))
        obj.similar_items(p, table), obj.similar_item_values(p, table)
        obj.has_keys_with_prefix(p)


@pytest.mark.parametrize(
    "make",
    [
        lambda: BytesZARVO(),
        lambda: BytesZARVO(payload_separator=b"A"),
        lambda: RecordZARVO("<H"),
    ],
)
def test_random_damage_never_crashes(make):
    rng = random.Random(77)
    source = BytesZARVO(
        [
            (k, bytes([i % 256, 7]))
            for i, k in enumerate(["a", "ab", "abc", "b", "ba", "", "é", "bab"])
        ]
    )
    probes = ["", "a", "ab", "abc", "b", "ba", "bab", "é", "x", "a\x01", "\x01"]
    for data in damaged_images(rng, source.tobytes(), 120):
        target = make()
        try:
            target.frombytes(data)
        except OSError:
            pass
        try:
            every_answer(target, probes)
        except (UnicodeDecodeError, struct.error):
            pass
