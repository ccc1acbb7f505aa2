"""IntZARVO and IntCompletionZARVO: integer values per key, lookups and the
(key, value) pairs below a prefix."""

import itertools

import pytest

import zarvo
from conftest import random_keys
from key_models import items_below, probes_for
from zarvo_classes import INT_CLASSES, by_name


@pytest.fixture(params=INT_CLASSES, ids=by_name)
def cls(request):
    return request.param


@pytest.fixture
def foobar(cls):
    return cls({"foo": 1, "bar": 5})


def test_lookups(foobar):
    assert foobar["foo"] == 1 and foobar.get("bar") == 5
    assert foobar.get("baz") is None and foobar.get("baz", 7) == 7
    assert foobar.get("baz", default=8) == 8 and foobar.get(key="foo") == 1
    with pytest.raises(KeyError) as info:
        foobar["baz"]
    assert info.value.args == ("baz",)
    assert foobar.get_value("baz") == -1 and foobar.get_value("foo") == 1
    assert "foo" in foobar and "baz" not in foobar and b"bar" in foobar


def test_bytes_keys(foobar):
    assert foobar[b"foo"] == 1 and foobar.b_get_value(b"foo") == 1
    assert foobar.get(b"bar") == 5 and foobar.b_get_value(b"baz") == -1
    with pytest.raises(KeyError) as info:
        foobar[b"baz"]
    assert info.value.args == (b"baz",)


def test_str_subclass_key_goes_to_get_value(foobar):
    class S(str):
        pass

    assert foobar[S("foo")] == 1 and foobar.get(S("bar")) == 5


@pytest.mark.parametrize(
    "call, message",
    [
        (
            lambda o: o.get_value(b"foo"),
            "Argument 'key' has incorrect type (expected str, got bytes)",
        ),
        (
            lambda o: o.b_get_value("foo"),
            "Argument 'key' has incorrect type (expected bytes, got str)",
        ),
        (lambda o: o[3], "Expected bytes, got int"),
        (lambda o: o.get(bytearray(b"foo")), "Expected bytes, got bytearray"),
        (lambda o: o.get(), "get() takes at least 1 positional argument (0 given)"),
        (lambda o: o.get("a", 1, 2), "get() takes at most 2 positional arguments (3 given)"),
        (lambda o: o.get("a", key="b"), "get() got multiple values for keyword argument 'key'"),
        (lambda o: o.get("a", dflt=1), "get() got an unexpected keyword argument 'dflt'"),
    ],
)
def test_argument_errors(foobar, call, message):
    with pytest.raises(TypeError) as info:
        call(foobar)
    assert str(info.value) == message


def test_get_value_subclass_of_str_refused(foobar):
    class S(str):
        pass

    with pytest.raises(TypeError, match="expected str, got S"):
        foobar.get_value(S("foo"))


def test_zero_byte_ends_the_walk(foobar):
    assert foobar.get_value("foo\x00bar") == 1
    assert foobar.b_get_value(b"foo\x00bar") == 1
    assert foobar["foo\x00"] == 1


def context(cls, method):
    return f"zarvo.{cls.__name__}.{method}"


@pytest.mark.parametrize(
    "call, method, error, message",
    [
        (lambda o: o.get(None), "b_get_value", TypeError, "expected bytes, NoneType found"),
        (lambda o: o[None], "b_get_value", TypeError, "expected bytes, NoneType found"),
        (lambda o: o.b_get_value(None), "b_get_value", TypeError, "expected bytes, NoneType found"),
        (
            lambda o: o.get_value(None),
            "get_value",
            AttributeError,
            "'NoneType' object has no attribute 'encode'",
        ),
        (lambda o: o.get_value("\ud800"), "get_value", UnicodeEncodeError, None),
        (lambda o: o.get("a\udfff"), "get_value", UnicodeEncodeError, None),
    ],
)
def test_errors_go_to_the_unraisable_hook(cls, foobar, unraisable, call, method, error, message):
    assert call(foobar) == 0
    assert len(unraisable) == 1
    report = unraisable[0]
    assert report.object == context(cls, method)
    assert isinstance(report.exc_value, error)
    if message is not None:
        assert str(report.exc_value) == message


def test_values_range(cls):
    assert cls([("a", 2**31 - 1)])["a"] == 2**31 - 1
    assert cls([("a", 0)])["a"] == 0
    with pytest.raises(OverflowError, match="value too large to convert to int"):
        cls([("a", 2**31)])
    with pytest.raises(ValueError, match="Negative values are not supported"):
        cls([("a", -1)])
    with pytest.raises(TypeError, match="an integer is required"):
        cls({"a": "1"})


def test_duplicate_keys(cls):
    assert cls([("a", 1), ("a", 2)])["a"] == 2
    assert cls([("a", 2), ("a", 1)])["a"] == 2
    assert cls([("a", 2), ("a", 1)], input_is_sorted=True)["a"] == 1


def test_bare_keys_and_empty_objects(cls):
    o = cls(["a", "b"])
    assert o["a"] == 0 and o["b"] == 0
    for empty in (cls(), cls(None), cls([]), cls({})):
        assert empty.get("a") is None and "a" not in empty


def test_construction_errors(cls):
    with pytest.raises(zarvo.Error, match=r"Can't insert key b'' \(with value 3\)"):
        cls({"": 3})
    with pytest.raises(zarvo.Error, match=r"b'b' \(with value 1\)"):
        cls([("c", 1), ("b", 1)], input_is_sorted=True)
    with pytest.raises(ValueError, match=r"too many values to unpack \(expected 2\)"):
        cls([("a", 1, 2)])
    with pytest.raises(TypeError, match=r"__init__\(\) takes at most 2 positional"):
        cls({}, False, 1)
    with pytest.raises(TypeError, match="unexpected keyword argument 'fmt'"):
        cls(fmt="x")


def test_sorted_dict_is_consumed_in_its_own_order(cls):
    o = cls({"a": 1, "b": 2}, input_is_sorted=True)
    assert o["b"] == 2
    with pytest.raises(zarvo.Error):
        cls({"b": 1, "a": 2}, input_is_sorted=True)


def test_iteration_lists_the_keys_or_names_the_class_that_can(foobar):
    if isinstance(foobar, zarvo.IntCompletionZARVO):
        assert list(foobar) == ["bar", "foo"]
        return
    message = (
        "'zarvo.IntZARVO' object is not iterable: IntZARVO cannot "
        "enumerate its keys, IntCompletionZARVO can"
    )
    with pytest.raises(TypeError) as info:
        iter(foobar)
    assert str(info.value) == message
    with pytest.raises(TypeError, match="IntCompletionZARVO can"):
        list(foobar)


def test_rebuild_in_place(foobar):
    foobar.__init__({"q": 9})
    assert foobar["q"] == 9 and foobar.get("foo") is None


def test_random_differential(cls, rng):
    for _ in range(4):
        keys = random_keys(rng, rng.randint(1, 300))
        mapping = {k: rng.randrange(2**31) for k in keys}
        objects = [
            cls(mapping),
            cls(sorted(mapping.items()), input_is_sorted=True),
            cls([[k, v] for k, v in mapping.items()]),
        ]
        for o in objects:
            for p in probes_for(keys, rng):
                expected = mapping.get(p.split("\x00")[0])
                assert o.get(p) == expected, p
                assert o.get(p, -5) == (-5 if expected is None else expected)
                assert o.get_value(p) == (-1 if expected is None else expected)
                assert o.b_get_value(p.encode()) == o.get_value(p)
                if expected is None:
                    with pytest.raises(KeyError):
                        o[p]
                else:
                    assert o[p] == expected and o[p.encode()] == expected


def test_saved_values_come_back(cls, tmp_path):
    o = cls({"foo": 1, "bar": 2**31 - 1})
    path = tmp_path / "int"
    o.save(str(path))
    loaded = cls().load(str(path))
    assert loaded["bar"] == 2**31 - 1 and loaded["foo"] == 1


def test_damaged_images_never_crash(cls, rng):
    keys = random_keys(rng, 40)
    data = cls({k: 3 for k in keys}).tobytes()
    probes = sorted(keys)[:20] + ["", "\x00", "é" * 30]
    for _ in range(150):
        damaged = bytearray(data)
        for _ in range(rng.randint(1, 30)):
            damaged[rng.randrange(4, len(damaged))] = rng.randrange(256)
        o = cls()
        try:
            o.frombytes(bytes(damaged))
        except OSError:
            pass
        for p in probes:
            value = o.get(p)
            assert value is None or 0 <= value < 2**31
            o.get_value(p), o.b_get_value(p.encode())


# IntCompletionZARVO: pairs below a prefix.

ABC = {"a": 1, "ab": 2, "abc": 3, "b": 4}


@pytest.fixture
def abc():
    return zarvo.IntCompletionZARVO(ABC)


@pytest.mark.parametrize(
    "prefix, expected",
    [
        ("", [("a", 1), ("ab", 2), ("abc", 3), ("b", 4)]),
        ("ab", [("ab", 2), ("abc", 3)]),
        ("c", []),
        ("a\x00z", [("a", 1), ("ab", 2), ("abc", 3)]),
    ],
)
def test_items(abc, prefix, expected):
    assert abc.items(prefix) == expected
    assert list(abc.iteritems(prefix)) == expected
    assert abc.items(prefix=prefix) == expected
    assert abc.keys(prefix) == [k for k, _ in expected]


def test_items_examples(abc):
    assert abc.items() == [("a", 1), ("ab", 2), ("abc", 3), ("b", 4)]
    assert abc["abc"] == 3 and abc.get("abd", -5) == -5
    assert list(abc.iteritems("a")) == abc.items("a")
    assert zarvo.IntCompletionZARVO().items() == []
    assert list(zarvo.IntCompletionZARVO().iteritems()) == []
    assert zarvo.IntCompletionZARVO({"é": 1, "e": 2}).items() == [("e", 2), ("é", 1)]


def test_items_argument_rules(abc):
    for call in (abc.items, abc.iteritems):
        with pytest.raises(TypeError) as info:
            call(b"a")
        assert str(info.value) == ("Argument 'prefix' has incorrect type (expected str, got bytes)")
    with pytest.raises(AttributeError, match="'encode'"):
        abc.items(None)
    g = abc.iteritems(None)
    with pytest.raises(AttributeError, match="'encode'"):
        next(g)
    with pytest.raises(TypeError) as info:
        abc.items("a", "b")
    assert str(info.value) == "items() takes at most 1 positional argument (2 given)"
    with pytest.raises(TypeError) as info:
        abc.iteritems(x="a")
    assert str(info.value) == "iteritems() got an unexpected keyword argument 'x'"
    with pytest.raises(UnicodeEncodeError):
        abc.items("\ud800")


def test_items_not_valid_utf8():
    o = zarvo.IntCompletionZARVO([(b"a", 1), (b"a\xfe", 2)])
    with pytest.raises(UnicodeDecodeError):
        o.items()
    g = o.iteritems()
    assert next(g) == ("a", 1)
    with pytest.raises(UnicodeDecodeError):
        next(g)
    assert list(g) == []


def test_iteritems_generator(abc):
    g = abc.iteritems("a")
    assert g.__name__ == "iteritems"
    assert g.__qualname__ == "IntCompletionZARVO.iteritems"
    assert next(g) == ("a", 1)
    assert list(itertools.islice(g, 5)) == [("ab", 2), ("abc", 3)]


def test_inherited_key_enumeration(abc):
    assert abc.keys("ab") == ["ab", "abc"]
    assert list(abc.iterkeys("ab")) == ["ab", "abc"]
    assert abc.iterkeys().__qualname__ == "CompletionZARVO.iterkeys"
    assert abc.has_keys_with_prefix("abc") and not abc.has_keys_with_prefix("abz")
    assert len(abc._transitions()) == 4


def test_items_random_differential(rng):
    for _ in range(4):
        keys = random_keys(rng, rng.randint(1, 300))
        mapping = {k: rng.randrange(2**31) for k in keys}
        o = zarvo.IntCompletionZARVO(mapping)
        for p in probes_for(keys, rng):
            expected = items_below(mapping, p)
            assert o.items(p) == expected, p
            assert list(o.iteritems(p)) == expected, p


def test_value_read_where_the_key_ends():
    # Keys sharing suffixes share states, not values.
    mapping = {"xa": 1, "ya": 2, "za": 3, "xab": 4, "yab": 4}
    o = zarvo.IntCompletionZARVO(mapping)
    assert dict(o.items()) == mapping
