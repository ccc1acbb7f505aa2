"""similar_items and similar_item_values of the payload classes."""

import collections

import pytest

import zarvo

BytesZARVO = zarvo.BytesZARVO
compile_replaces = zarvo.ZARVO.compile_replaces


@pytest.fixture
def t():
    return compile_replaces({"a": "b"})


def test_only_key_found_through_a_branch(t):
    b = BytesZARVO([("b", b"1"), ("b", b"2")])
    assert b.similar_items("a", t) == [("b", [b"1", b"2"])]
    assert b.similar_item_values("a", t) == [[b"1", b"2"]]
    assert b.similar_keys("a", t) == ["b"]


def test_order_of_results(t):
    b = BytesZARVO([(k, k.encode()) for k in ("aa", "ab", "ba", "bb")])
    assert [k for k, _ in b.similar_items("aa", t)] == ["aa", "ba", "bb", "ab"]
    assert b.similar_item_values("aa", t) == [[b"aa"], [b"ba"], [b"bb"], [b"ab"]]
    assert b.similar_items("ab", t) == [("ab", [b"ab"]), ("bb", [b"bb"])]
    assert b.similar_items("bb", t) == [("bb", [b"bb"])]


def test_key_stored_only_as_prefix_is_not_reported(t):
    b = BytesZARVO([("bbc", b"1")])
    assert b.similar_items("ab", t) == [] and b.similar_item_values("ab", t) == []


def test_empty_query_and_table():
    b = BytesZARVO([("", b"e"), ("x", b"1")])
    assert b.similar_items("", {}) == [("", [b"e"])]
    assert b.similar_item_values("", None) == [[b"e"]]
    assert b.similar_items("x", {}) == [("x", [b"1"])]
    assert b.similar_items("y", {}) == []


def test_identity_replacement_reports_once():
    b = BytesZARVO([("a", b"1"), ("aa", b"2")])
    table = compile_replaces({"a": "a"})
    assert b.similar_items("a", table) == [("a", [b"1"])]
    assert b.similar_item_values("aa", table) == [[b"2"]]
    assert b.similar_keys("aa", table) == ["aa"]


def test_non_ascii_replacements():
    b = BytesZARVO([("e", b"1"), ("é", b"2")])
    u = compile_replaces({"e": "é"})
    assert b.similar_items("e", u) == [("e", [b"1"]), ("é", [b"2"])]
    assert b.similar_items("é", u) == [("é", [b"2"])]


def test_zero_character_consumes_no_transition():
    b = BytesZARVO([("ab", b"1")])
    assert b.similar_items("a\x00b", {}) == [("a\x00b", [b"1"])]
    assert b.similar_item_values("a\x00b", {}) == [[b"1"]]


def test_other_separator():
    b = BytesZARVO([("ab", b"1"), ("bb", b"2")], payload_separator=b"\xfe")
    t = compile_replaces({"a": "b"})
    assert b.similar_items("ab", t) == [("ab", [b"1"]), ("bb", [b"2"])]


@pytest.mark.parametrize("method", ["similar_items", "similar_item_values"])
def test_argument_rules(method):
    b = BytesZARVO([("a", b"1")])
    search = getattr(b, method)
    with pytest.raises(TypeError) as info:
        search("a", collections.OrderedDict())
    assert str(info.value) == (
        "Argument 'replaces' has incorrect type (expected dict, got collections.OrderedDict)"
    )
    with pytest.raises(TypeError, match="Argument 'key' has incorrect type"):
        search(b"a", {})
    with pytest.raises(TypeError) as info:
        search("a")
    assert str(info.value) == f"{method}() takes exactly 2 positional arguments (1 given)"
    with pytest.raises(TypeError, match="unexpected keyword argument"):
        search("a", {}, extra=1)
    assert search(key="a", replaces={}) == search("a", {})
    with pytest.raises(TypeError, match="object of type 'NoneType' has no len()"):
        search(None, {})
    with pytest.raises(TypeError, match="'NoneType' object is not iterable"):
        search("a", None)
    with pytest.raises(UnicodeEncodeError):
        search("\ud800", {})


@pytest.mark.parametrize(
    "value, error, message",
    [
        (None, TypeError, "'NoneType' object is not iterable"),
        ((b"b",), ValueError, "need more than 1 value to unpack"),
        ((b"b", "b", "c"), ValueError, "too many values to unpack (expected 2)"),
        (("b", "b"), TypeError, "Expected bytes, got str"),
        ((b"b", b"b"), TypeError, "Expected unicode, got bytes"),
        ((None, "b"), TypeError, "expected bytes, NoneType found"),
        (5, TypeError, None),
    ],
)
@pytest.mark.parametrize("method", ["similar_items", "similar_item_values"])
def test_hand_made_tables(method, value, error, message):
    b = BytesZARVO([("b", b"1")])
    with pytest.raises(error) as info:
        getattr(b, method)("a", {b"a": value})
    if message is not None:
        assert str(info.value) == message


def test_none_replacement_character():
    b = BytesZARVO([("b", b"1")])
    with pytest.raises(TypeError):
        b.similar_items("a", {b"a": (b"b", None)})
    # The payloads-only search does not build the text.
    assert b.similar_item_values("a", {b"a": (b"b", None)}) == [[b"1"]]


def test_overrides_are_used_only_from_python():
    class Sub(BytesZARVO):
        def similar_items(self, key, replaces):
            return ["overridden"]

    s = Sub([("a", b"1")])
    assert s.similar_items("a", {}) == ["overridden"]
    assert BytesZARVO.similar_items(s, "a", {}) == [("a", [b"1"])]


def test_value_override_of_a_subclass_is_not_consulted():
    # _value_for_index is native only: a Python method of that name is not
    # what the search calls.
    class Sub(BytesZARVO):
        def _value_for_index(self, index):
            return ["no"]

    assert Sub([("a", b"1")]).similar_item_values("a", {}) == [[b"1"]]
