"""Python subclasses of the completion and integer classes replacing
operations that the module reaches through the operation tables."""

import io
import pickle

import pytest

import zarvo
from zarvo_classes import INT_CLASSES, by_name


@pytest.fixture(params=INT_CLASSES, ids=by_name)
def cls(request):
    return request.param


def test_get_value_override_changes_get_and_getitem(cls):
    seen = []

    class Sub(cls):
        def get_value(self, key):
            seen.append(key)
            return 42

    o = Sub({"a": 1})
    assert o["zz"] == 42 and o.get("a") == 42 and o.get_value("q") == 42
    assert seen == ["zz", "a", "q"]
    # Bytes keys go to b_get_value, which is not replaced.
    assert o[b"a"] == 1 and o.get(b"zz") is None
    # The class's own method, called directly, is the native one.
    assert cls.get_value(o, "a") == 1 and cls.get(o, "a") == 42


def test_b_get_value_override_changes_bytes_lookups(cls):
    class Sub(cls):
        def b_get_value(self, key):
            return -1 if key is None else len(key)

    o = Sub({"a": 1})
    assert o[b"xyz"] == 3 and o.get(b"ab") == 2 and o["a"] == 1
    assert o.get(None) is None
    with pytest.raises(KeyError):
        o[None]


def test_get_override_changes_getitem(cls):
    class Sub(cls):
        def get(self, key, default=None):
            return {"x": 7}.get(key, default)

    o = Sub({"a": 1})
    assert o["x"] == 7
    with pytest.raises(KeyError) as info:
        o["a"]
    assert info.value.args == ("a",)
    assert cls.get(o, "a") == 1


def test_get_override_may_take_any_key(cls):
    class Sub(cls):
        def get(self, key, default=None):
            return default

    with pytest.raises(KeyError) as info:
        Sub()[(1, 2)]
    assert info.value.args == ((1, 2),)


@pytest.mark.parametrize(
    "result, expected",
    [
        (True, 1),
        (0, 0),
        (2**31 - 1, 2**31 - 1),
    ],
)
def test_get_override_result_as_int(cls, result, expected):
    class Sub(cls):
        def get(self, key, default=None):
            return result

    value = Sub()["a"]
    assert value == expected and type(value) is int


@pytest.mark.parametrize(
    "result, error, message",
    [
        ("1", TypeError, "an integer is required"),
        (None, TypeError, "an integer is required"),
        (2**31, OverflowError, "value too large to convert to int"),
    ],
)
def test_get_override_bad_result(cls, result, error, message):
    class Sub(cls):
        def get(self, key, default=None):
            return result

    with pytest.raises(error, match=message):
        Sub()["a"]


@pytest.mark.parametrize(
    "behaviour, error",
    [
        (lambda key: "7", TypeError),
        (lambda key: None, TypeError),
        (lambda key: 2**40, OverflowError),
        (lambda key: 1 / 0, ZeroDivisionError),
    ],
)
def test_failing_get_value_override_is_unraisable(cls, unraisable, behaviour, error):
    class Sub(cls):
        def get_value(self, key):
            return behaviour(key)

    o = Sub({"a": 1})
    assert o["a"] == 0 and o.get("b") == 0
    assert len(unraisable) == 2
    assert unraisable[0].object == f"zarvo.{cls.__name__}.get_value"
    assert isinstance(unraisable[0].exc_value, error)


def test_failing_b_get_value_override_is_unraisable(cls, unraisable):
    class Sub(cls):
        def b_get_value(self, key):
            raise KeyError(key)

    assert Sub({"a": 1})[b"a"] == 0
    assert unraisable[0].object == f"zarvo.{cls.__name__}.b_get_value"


def test_override_receives_str_subclass(cls):
    class S(str):
        pass

    seen = []

    class Sub(cls):
        def get_value(self, key):
            seen.append(type(key))
            return 1

    Sub()[S("a")]
    assert seen == [S]


def test_subclass_without_override(cls):
    class Sub(cls):
        pass

    o = Sub({"a": 3})
    assert o["a"] == 3 and o.get("b", 5) == 5 and o.get_value("a") == 3


def test_module_method_assigned_on_subclass_is_called(cls, unraisable):
    class Sub(cls):
        get_value = cls.b_get_value  # takes bytes, so str keys fail

    with pytest.raises(TypeError, match="Argument 'key'"):
        Sub({"a": 1}).get_value("a")
    assert Sub({"a": 1}).get("a") == 0
    assert "expected bytes, got str" in str(unraisable[0].exc_value)


def test_completion_tobytes_override_used_by_reduce_and_write():
    class Sub(zarvo.CompletionZARVO):
        def tobytes(self):
            return zarvo.CompletionZARVO(["other"]).tobytes()

    s = Sub(["mine"])
    f = io.BytesIO()
    s.write(f)
    assert zarvo.CompletionZARVO().frombytes(f.getvalue()).keys() == ["other"]
    cls_, args, state = s.__reduce__()
    assert zarvo.CompletionZARVO().frombytes(state).keys() == ["other"]


def test_completion_tobytes_override_result_type():
    class Sub(zarvo.CompletionZARVO):
        def tobytes(self):
            return "text"

    with pytest.raises(TypeError, match="Expected bytes, got str"):
        Sub().__reduce__()


def test_frombytes_override_used_by_setstate_and_read():
    calls = []

    class Sub(zarvo.IntCompletionZARVO):
        def frombytes(self, data):
            calls.append(data)
            return self

    data = zarvo.IntCompletionZARVO({"a": 1}).tobytes()
    s = Sub()
    s.__setstate__(data)
    s.read(io.BytesIO(data))
    assert calls == [data, data] and s.keys() == []
    copied = pickle.loads(pickle.dumps(zarvo.IntCompletionZARVO({"a": 1})))
    assert copied.items() == [("a", 1)]


def test_keys_and_items_overrides_are_the_python_methods():
    class Sub(zarvo.IntCompletionZARVO):
        def keys(self, prefix=""):
            return ["x"]

        def items(self, prefix=""):
            return [("x", 1)]

    s = Sub({"a": 1})
    assert s.keys() == ["x"] and s.items() == [("x", 1)]
    # The generators walk the object itself.
    assert list(s.iterkeys()) == ["a"] and list(s.iteritems()) == [("a", 1)]
    assert zarvo.IntCompletionZARVO.items(s) == [("a", 1)]


def test_build_from_iterable_override_and_guide():
    class Sub(zarvo.CompletionZARVO):
        def _build_from_iterable(self, iterable):
            super()._build_from_iterable([b"x", b"y"])

    assert Sub(["a"]).keys() == ["x", "y"]


def test_b_has_key_override_governs_in():
    class Sub(zarvo.IntCompletionZARVO):
        def b_has_key(self, key):
            return True

    s = Sub()
    assert "anything" in s and b"x" in s and s.get("anything") is None
