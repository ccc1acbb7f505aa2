"""BytesZARVO: construction, raw keys, lookups and membership."""

import pytest

import zarvo

BytesZARVO = zarvo.BytesZARVO


@pytest.fixture
def foo():
    return BytesZARVO([("foo", b"\x01\x02"), ("foo", b"x"), ("bar", b"")])


def test_class():
    assert BytesZARVO.__bases__ == (zarvo.CompletionZARVO,)


def test_lookups(foo):
    assert foo["foo"] == [b"\x01\x02", b"x"]
    assert foo.get("foo") == foo.get_value("foo") == foo.b_get_value(b"foo")
    assert foo.get(b"foo") == [b"\x01\x02", b"x"]
    assert foo["bar"] == [b""]
    assert "foo" in foo and b"bar" in foo and foo.has_key("foo")
    assert foo.b_has_key(b"bar")


@pytest.mark.parametrize("key", ["fo", "foox", "", "baz", "f\x01"])
def test_missing_keys(foo, key):
    assert foo.get(key) is None and foo.get(key, 7) == 7
    assert foo.get_value(key) == [] and foo.b_get_value(key.encode()) == []
    assert key not in foo and not foo.b_has_key(key.encode())
    with pytest.raises(KeyError) as info:
        foo[key]
    assert info.value.args == (key,)


def test_raw_key_layout():
    b = BytesZARVO()
    assert b._raw_key("ab", b"\x00\xff") == bytes.fromhex("6162014150383d0a")
    assert b._raw_key("", b"") == b"\x01\n"
    assert b._raw_key("é", b"A") == "é".encode() + b"\x01QQ==\n"
    assert BytesZARVO(payload_separator=b"\xff")._raw_key("a", b"") == b"a\xff\n"


def test_empty_object():
    for b in (BytesZARVO(), BytesZARVO([]), BytesZARVO(None)):
        assert b.get("a") is None and b.get_value("a") == [] and "a" not in b
        assert b.keys() == [] and b.items() == []
        with pytest.raises(KeyError):
            b["a"]


EMPTY_KEYS = ["", "a", "\x01", "\xff", "é"]


@pytest.mark.parametrize(
    "make",
    [
        lambda sep: BytesZARVO([], payload_separator=sep),
        lambda sep: zarvo.RecordZARVO("<H", [], payload_separator=sep),
    ],
    ids=["BytesZARVO", "RecordZARVO"],
)
def test_empty_structure_has_no_key_for_any_separator(make):
    # The root of the empty image points at filler units that every byte
    # but one reaches; none of them is a stored key.
    for code in range(1, 128):
        b = make(bytes([code]))
        for key in EMPTY_KEYS:
            assert key not in b and not b.b_has_key(key.encode()), (code, key)
            assert b.get(key) is None and b.get(key, 5) == 5
            with pytest.raises(KeyError):
                b[key]
        assert b.prefixes("abc") == [] and b.keys() == [] and b.items() == []
        # The image of an empty structure is the one it always was.
        assert b.tobytes() == zarvo.CompletionZARVO().tobytes()


def test_payload_order_is_that_of_base64_text():
    b = BytesZARVO([("k", p) for p in (b"\x00", b"\xff", b"\x41", b"")])
    assert b["k"] == [b"", b"\xff", b"\x00", b"\x41"]


@pytest.mark.parametrize("sort", [False, True])
def test_repeated_pairs_are_held_once(sort):
    pairs = [("a", b"1"), ("a", b"1"), ("a", b"2"), ("b", b"1"), ("a", b"1")]
    if sort:
        pairs = [("a", b"1"), ("a", b"1"), ("a", b"2"), ("b", b"1"), ("b", b"1")]
    b = BytesZARVO(pairs, input_is_sorted=sort)
    assert b["a"] == [b"1", b"2"] and b["b"] == [b"1"]
    assert b.keys() == ["a", "a", "b"]


def test_empty_key():
    b = BytesZARVO([("", b"e"), ("a", b"1")])
    assert b.get("") == [b"e"] and b.has_key("") and "" in b
    assert b.keys() == ["", "a"] and b.prefixes("a") == ["a"]


def test_key_that_is_only_a_prefix_of_raw_keys():
    b = BytesZARVO([("ab", b"1")])
    assert b.get("a") is None and "a" not in b


@pytest.mark.parametrize("separator", [b"\x41", b"\xff", b"\x7a", b"\x01"])
def test_other_separators(separator):
    pairs = [("a", b"\x00"), ("ab", b"\x10\x20"), ("b", b"AAAA"), ("a", b"")]
    keys = [k for k, _ in pairs]
    if separator.decode("latin-1") in "".join(keys):
        pytest.skip("separator in a key")
    b = BytesZARVO(pairs, payload_separator=separator)
    assert b["a"] == [b"", b"\x00"] and b["ab"] == [b"\x10\x20"]
    assert b["b"] == [b"AAAA"]
    assert sorted(b.items()) == sorted((k, p) for k, p in pairs)


def test_separator_that_sorts_after_key_bytes():
    # With 0x7A the raw keys of ab sort before those of a.
    b = BytesZARVO([("a", b"1"), ("ab", b"2")], payload_separator=b"z")
    assert b.keys() == ["ab", "a"] and b["a"] == [b"1"]
    assert BytesZARVO(
        [("ab", b"2"), ("a", b"1")], input_is_sorted=True, payload_separator=b"z"
    ).keys() == ["ab", "a"]
    with pytest.raises(zarvo.Error, match="Can't insert key"):
        BytesZARVO([("a", b"1"), ("ab", b"2")], input_is_sorted=True, payload_separator=b"z")


def test_separator_zero():
    assert BytesZARVO(payload_separator=b"\x00").keys() == []
    with pytest.raises(zarvo.Error, match="Can't insert key"):
        BytesZARVO([("a", b"1")], payload_separator=b"\x00")


def test_non_ascii_separator_rejects_keys_holding_it():
    with pytest.raises(zarvo.Error) as info:
        BytesZARVO([("é", b"1")], payload_separator=b"\xa9")
    assert str(info.value) == (
        "Payload separator (b'\\xa9') is found within utf8-encoded key ('é')"
    )


def test_separator_in_key():
    with pytest.raises(zarvo.Error) as info:
        BytesZARVO([("a\x01b", b"1")])
    assert info.value.args == (
        "Payload separator (b'\\x01') is found within utf8-encoded key ('a\x01b')",
    )


@pytest.mark.parametrize(
    "separator, message",
    [
        (b"", "ord() expected a character, but string of length 0 found"),
        (b"ab", "ord() expected a character, but string of length 2 found"),
        (None, "ord() expected string of length 1, but NoneType found"),
    ],
)
def test_separator_length(separator, message):
    with pytest.raises(TypeError) as info:
        BytesZARVO(payload_separator=separator)
    assert str(info.value) == message


@pytest.mark.parametrize("separator", [bytearray(b"\x01"), "\x01", 1])
def test_separator_type(separator):
    with pytest.raises(TypeError, match="Argument 'payload_separator' has incorrect type"):
        BytesZARVO(payload_separator=separator)


@pytest.mark.parametrize(
    "pairs, message",
    [
        ([(b"a", b"1")], "Expected unicode, got bytes"),
        ([("a", "1")], "Expected bytes, got str"),
        ([("a", bytearray(b"1"))], "Expected bytes, got bytearray"),
        ([(None, b"1")], "'NoneType' object has no attribute 'encode'"),
    ],
)
def test_pair_types(pairs, message):
    with pytest.raises((TypeError, AttributeError)) as info:
        BytesZARVO(pairs)
    assert str(info.value) == message


def test_pair_elements():
    # Elements are indexed: further items are ignored, too few fail.
    assert BytesZARVO([("a", b"1", "ignored")])["a"] == [b"1"]
    with pytest.raises(IndexError):
        BytesZARVO([("a",)])
    with pytest.raises(TypeError):
        BytesZARVO([5])
    with pytest.raises(TypeError):
        BytesZARVO([("a", None)])


def test_constructor_arguments():
    with pytest.raises(TypeError, match=r"takes at most 3 positional arguments \(4 given\)"):
        BytesZARVO([], False, b"\x01", 1)
    with pytest.raises(TypeError, match="unexpected keyword argument 'sep'"):
        BytesZARVO(sep=b"\x01")
    b = BytesZARVO(arg=[("a", b"1")], input_is_sorted=True, payload_separator=b"\x02")
    assert b["a"] == [b"1"]


def test_constructor_consumes_iterators_once():
    b = BytesZARVO(iter([("b", b"2"), ("a", b"1")]))
    assert b.items() == [("a", b"1"), ("b", b"2")]
    b = BytesZARVO((p for p in [("a", b"1"), ("b", b"2")]), input_is_sorted=True)
    assert b.keys() == ["a", "b"]


def test_rebuilding_in_place(foo):
    foo.__init__([("z", b"9")], payload_separator=b"\x02")
    assert foo.keys() == ["z"] and foo["z"] == [b"9"] and "foo" not in foo
    assert foo._raw_key("a", b"") == b"a\x02\n"


@pytest.mark.parametrize("key", [5, 1.5, bytearray(b"foo"), ("foo",)])
def test_get_key_types(foo, key):
    with pytest.raises(TypeError) as info:
        foo.get(key)
    assert str(info.value) == f"Expected bytes, got {type(key).__name__}"
    with pytest.raises(TypeError):
        foo[key]


def test_str_subclass_keys(foo):
    class S(str):
        pass

    assert foo.get(S("foo")) == foo["foo"] and S("foo") in foo


@pytest.mark.parametrize(
    "method, key",
    [
        ("get_value", b"foo"),
        ("b_get_value", "foo"),
        ("b_has_key", "foo"),
        ("has_key", b"foo"),
    ],
)
def test_exact_argument_types(foo, method, key):
    with pytest.raises(TypeError, match="Argument 'key' has incorrect type"):
        getattr(foo, method)(key)


def test_raw_key_arguments():
    b = BytesZARVO()
    with pytest.raises(TypeError, match="Argument 'payload' has incorrect type"):
        b._raw_key("a", bytearray(b"1"))
    with pytest.raises(TypeError, match="Argument 'key' has incorrect type"):
        b._raw_key(b"a", b"1")
    with pytest.raises(AttributeError, match="has no attribute 'encode'"):
        b._raw_key(None, b"1")
    with pytest.raises(TypeError):
        b._raw_key("a", None)
    assert b._raw_key(key="a", payload=b"") == b"a\x01\n"
    with pytest.raises(UnicodeEncodeError):
        b._raw_key("\ud800", b"")


def test_none_keys(foo, unraisable):
    assert foo.b_get_value(None) == [] and foo.get(None) is None
    assert not foo.b_has_key(None)
    # Membership is the follow of the byte key, which never raises.
    assert None not in foo
    assert len(unraisable) == 4
    for report in unraisable:
        assert str(report.exc_value) == "expected bytes, NoneType found"
        assert report.object == "zarvo.BytesZARVO._follow_key"
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'encode'"):
        foo.get_value(None)


def test_keys_with_zero_bytes_are_never_found(foo):
    for key in ("foo\x00", "\x00foo", "fo\x00o"):
        assert foo.get(key) is None and key not in foo
        assert foo.b_get_value(key.encode()) == []


def test_index_is_looked_up_as_a_key_but_iteration_lists_the_keys(foo):
    with pytest.raises(TypeError, match="Expected bytes, got int"):
        foo[0]
    assert list(foo) == foo.keys()


def test_prefixes_use_the_separator_test():
    b = BytesZARVO([("ab", b"1"), ("ab", b"2"), ("a", b"3")])
    assert b.prefixes("abc") == ["a", "ab"]
    assert b.b_prefixes(b"abc") == [b"a", b"ab"]
    assert list(b.iterprefixes("abc")) == ["a", "ab"]


def test_has_keys_with_prefix_runs_into_raw_keys(foo):
    assert foo.has_keys_with_prefix("fo") and foo.has_keys_with_prefix("foo\x01")
    assert not foo.has_keys_with_prefix("fooo")


@pytest.mark.parametrize("size", [32767, 32768, 32769, 100000, 300001])
def test_long_payloads_come_back_whole(size):
    payload = bytes(i * 7 % 256 for i in range(size))
    b = BytesZARVO([("k", payload), ("k", b"short"), ("l", payload[::-1])])
    assert sorted(b["k"]) == sorted([payload, b"short"])
    assert b["l"] == [payload[::-1]]
    assert sorted(b.items()) == sorted([("k", payload), ("k", b"short"), ("l", payload[::-1])])
    assert sorted(p for _, p in b.iteritems("k")) == sorted([payload, b"short"])


def test_allocation_without_init():
    b = BytesZARVO.__new__(BytesZARVO)
    assert b.get("a") is None and b.keys() == [] and b.items() == []
    assert "a" not in b and b.prefixes("a") == []
    with pytest.raises(TypeError, match="a bytes-like object is required, not 'NoneType'"):
        b._raw_key("a", b"")
    b.frombytes(BytesZARVO([("a", b"1")]).tobytes())
    # The separator is still the allocation's zero byte: nothing is found.
    assert b.get("a") is None and b.keys() == []


def test_lookup_after_failed_reconstruction(foo):
    with pytest.raises(TypeError):
        foo.__init__([("a", "not bytes")])
    assert foo["foo"] == [b"\x01\x02", b"x"]


@pytest.mark.parametrize(
    "old, new",
    [
        (zarvo.BytesZARVO, zarvo.CompletionZARVO),
        (zarvo.CompletionZARVO, zarvo.BytesZARVO),
        (zarvo.BytesZARVO, zarvo.RecordZARVO),
        (zarvo.RecordZARVO, zarvo.BytesZARVO),
        (zarvo.BytesZARVO, zarvo.IntCompletionZARVO),
    ],
)
def test_class_assignment_across_native_classes_is_refused(old, new):
    class Old(old):
        __slots__ = ()

    class New(new):
        __slots__ = ()

    o = Old("<B") if old is zarvo.RecordZARVO else Old()
    with pytest.raises(TypeError):
        o.__class__ = New


def test_class_with_two_native_branches_cannot_be_instantiated():
    class Both(zarvo.BytesZARVO, zarvo.IntCompletionZARVO):
        pass

    with pytest.raises(TypeError, match="cannot derive from both"):
        Both()
