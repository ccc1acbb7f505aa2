import random

import pytest

import zarvo
from conftest import random_keys


@pytest.mark.parametrize(
    "key, expected",
    [
        ("abcd", ["a", "ab", "abc"]),
        ("abc", ["a", "ab", "abc"]),
        ("axc", ["a"]),
        ("c", []),
        ("", []),
    ],
)
def test_prefixes(small, key, expected):
    assert small.prefixes(key) == expected
    assert list(small.iterprefixes(key)) == expected
    assert small.b_prefixes(key.encode()) == [e.encode() for e in expected]


def test_b_prefixes_on_bytes(small):
    assert small.b_prefixes(b"abz") == [b"a", b"ab"]


def test_non_ascii_prefixes():
    z = zarvo.ZARVO(["é", "éa"])
    assert z.prefixes("éab") == ["é", "éa"]
    assert z.b_prefixes("éab".encode()) == ["é".encode(), "éa".encode()]


def test_zero_byte_is_followed_not_a_terminator(small):
    assert small.b_prefixes(b"a\x00b") == [b"a"]
    assert small.prefixes("a\x00") == ["a"]


@pytest.mark.parametrize(
    "method, arg, message",
    [
        ("prefixes", b"ab", "Argument 'key' has incorrect type (expected str, got bytes)"),
        ("iterprefixes", b"ab", "Argument 'key' has incorrect type (expected str, got bytes)"),
        ("b_prefixes", "ab", "Argument 'b_key' has incorrect type (expected bytes, got str)"),
        (
            "b_prefixes",
            bytearray(b"ab"),
            "Argument 'b_key' has incorrect type (expected bytes, got bytearray)",
        ),
    ],
)
def test_argument_types(small, method, arg, message):
    with pytest.raises(TypeError) as info:
        getattr(small, method)(arg)
    assert str(info.value) == message


def test_none(small):
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'encode'"):
        small.prefixes(None)
    with pytest.raises(TypeError) as info:
        small.b_prefixes(None)
    assert str(info.value) == "'NoneType' is not iterable"
    g = small.iterprefixes(None)
    with pytest.raises(AttributeError, match="encode"):
        next(g)
    assert list(g) == []


def test_unencodable_key(small):
    with pytest.raises(UnicodeEncodeError):
        small.prefixes("a\ud800")
    with pytest.raises(UnicodeEncodeError):
        next(small.iterprefixes("a\ud800"))


def test_invalid_utf8_stored_key():
    z = zarvo.ZARVO([b"a", b"a\xff"])
    assert z.b_prefixes(b"a\xff") == [b"a", b"a\xff"]
    partial = zarvo.ZARVO([b"\xc3", b"\xc3\xa9"])
    with pytest.raises(UnicodeDecodeError) as info:
        partial.prefixes("é")
    with pytest.raises(UnicodeDecodeError) as direct:
        b"\xc3".decode("utf8")
    assert str(info.value) == str(direct.value)
    g = partial.iterprefixes("é")
    with pytest.raises(UnicodeDecodeError):
        next(g)
    assert list(g) == []


@pytest.mark.parametrize("alphabet", ["abé", "a\u4e2d\U0001f600"])
@pytest.mark.parametrize("seed", range(5))
def test_random_prefixes_against_sorted_list(seed, alphabet):
    rng = random.Random(seed)
    keys = sorted(random_keys(rng, 200, alphabet=alphabet, max_length=7))
    z = zarvo.ZARVO(keys)
    for probe in random_keys(rng, 200, alphabet=alphabet, max_length=9) | set(keys):
        expected = [k for k in keys if probe.startswith(k)]
        expected.sort(key=len)
        assert z.prefixes(probe) == expected
        assert list(z.iterprefixes(probe)) == expected
        assert z.b_prefixes(probe.encode()) == [k.encode() for k in expected]
