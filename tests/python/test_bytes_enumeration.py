"""BytesZARVO: keys and (key, payload) pairs below a prefix."""

import types

import pytest

import zarvo

BytesZARVO = zarvo.BytesZARVO

PAIRS = [
    ("a", b"1"),
    ("ab", b"\x00"),
    ("ab", b"\xff"),
    ("ab", b"A"),
    ("ab", b""),
    ("abc", b"3"),
    ("b", b"4"),
    ("é", b"5"),
]


@pytest.fixture
def b():
    return BytesZARVO(PAIRS)


def test_keys_once_per_payload(b):
    assert b.keys() == ["a", "ab", "ab", "ab", "ab", "abc", "b", "é"]
    assert b.keys("ab") == ["ab", "ab", "ab", "ab", "abc"]
    assert list(b.iterkeys("ab")) == b.keys("ab")


def test_items_in_payload_text_order(b):
    assert b.items("ab") == [
        ("ab", b""),
        ("ab", b"\xff"),
        ("ab", b"\x00"),
        ("ab", b"A"),
        ("abc", b"3"),
    ]
    assert list(b.iteritems()) == b.items()
    assert b.items() == [("a", b"1")] + b.items("ab") + [("b", b"4"), ("é", b"5")]


@pytest.mark.parametrize("prefix", ["x", "abcd", "é\x02", "ab\x01z"])
def test_prefix_without_entries(b, prefix):
    assert b.keys(prefix) == [] and b.items(prefix) == []
    assert list(b.iterkeys(prefix)) == [] and list(b.iteritems(prefix)) == []


def test_prefix_running_into_the_separator(b):
    assert b.keys("ab\x01") == ["ab"] * 4
    assert b.items("ab\x01") == b.items("ab")[:4]
    # Into the payload text: the payloads whose text begins with '/'.
    assert b.items("ab\x01/") == [("ab", b"\xff")]


def test_prefix_with_zero_character(b):
    assert b.keys("ab\x00zz") == b.keys("ab")
    assert list(b.iteritems("a\x00")) == b.items("a")


def test_empty_key_and_payload():
    b = BytesZARVO([("", b""), ("", b"x")])
    assert b.keys() == ["", ""] and b.items() == [("", b""), ("", b"x")]


def test_separator_in_base64_alphabet():
    pairs = [("k", b"\x00\x10\x83"), ("k", b"AAA"), ("kB", b"\x41"), ("z", b"")]
    b = BytesZARVO(pairs, payload_separator=b"A")
    assert sorted(b.items()) == sorted(pairs)
    assert sorted(b.iteritems()) == sorted(pairs)
    assert sorted(b.keys()) == sorted(k for k, _ in pairs)


def test_generators(b):
    g = b.iteritems("a")
    assert isinstance(g, types.GeneratorType) or hasattr(g, "send")
    assert g.__name__ == "iteritems" and g.__qualname__ == "BytesZARVO.iteritems"
    k = b.iterkeys()
    assert k.__name__ == "iterkeys" and k.__qualname__ == "BytesZARVO.iterkeys"


def test_two_iterators_advanced_alternately(b):
    first, second = b.iteritems(), b.iteritems()
    seen_first, seen_second = [], []
    for x, y in zip(first, second):
        seen_first.append(x)
        seen_second.append(y)
    assert seen_first == seen_second == b.items()


def test_lookups_between_iterator_steps(b):
    out = []
    for key, payload in b.iteritems():
        out.append((key, payload))
        assert b[key]
    assert out == b.items()


@pytest.mark.parametrize("method", ["keys", "items"])
def test_none_prefix_raises_at_call(b, method):
    with pytest.raises(AttributeError, match="has no attribute 'encode'"):
        getattr(b, method)(None)


@pytest.mark.parametrize("method", ["iterkeys", "iteritems"])
def test_none_prefix_raises_at_first_step(b, method):
    g = getattr(b, method)(None)
    with pytest.raises(AttributeError, match="has no attribute 'encode'"):
        next(g)
    assert list(g) == []


@pytest.mark.parametrize("method", ["keys", "items", "iterkeys", "iteritems"])
def test_bytes_prefix_is_refused(b, method):
    with pytest.raises(TypeError) as info:
        getattr(b, method)(b"a")
    assert str(info.value) == ("Argument 'prefix' has incorrect type (expected str, got bytes)")


@pytest.mark.parametrize("method", ["keys", "items", "iterkeys", "iteritems"])
def test_argument_counts(b, method):
    with pytest.raises(TypeError, match="takes at most 1 positional argument"):
        getattr(b, method)("a", "b")
    assert list(getattr(b, method)(prefix="é")) == list(getattr(b, method)("é"))


def test_reload_between_steps():
    b = BytesZARVO([("a", b"1"), ("b", b"2"), ("c", b"3")])
    g = b.iteritems()
    assert next(g) == ("a", b"1")
    b.frombytes(BytesZARVO([("a", b"1"), ("bb", b"x"), ("d", b"4")]).tobytes())
    assert list(g) == [("bb", b"x"), ("d", b"4")]
    g = b.iterkeys()
    next(g)
    b.frombytes(b"\0" * 8)
    assert list(g) == []


def test_iterator_keeps_object_alive():
    g = BytesZARVO([("a", b"1")]).iteritems()
    assert list(g) == [("a", b"1")]


def test_invalid_utf8_key_part():
    b = BytesZARVO()
    b.frombytes(zarvo.CompletionZARVO([b"\xff\x01QQ==\n", b"a\x01QQ==\n"]).tobytes())
    assert b.get("a") == [b"A"]
    with pytest.raises(UnicodeDecodeError):
        b.keys()
    g = b.iteritems()
    assert next(g) == ("a", b"A")
    with pytest.raises(UnicodeDecodeError):
        next(g)
    assert list(g) == []
