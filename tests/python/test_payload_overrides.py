"""Python subclasses of the payload classes replacing table operations."""

import pytest

import zarvo

BytesZARVO = zarvo.BytesZARVO


def test_b_get_value_override_governs_get_value_get_and_getitem():
    seen = []

    class Sub(BytesZARVO):
        def b_get_value(self, key):
            seen.append(key)
            return [b"from override"]

    s = Sub([("a", b"1")])
    assert s["é"] == [b"from override"] and s.get_value("x") == [b"from override"]
    assert s.get(b"q") == [b"from override"]
    assert seen == ["é".encode(), b"x", b"q"] and all(type(k) is bytes for k in seen)
    assert BytesZARVO.b_get_value(s, b"a") == [b"1"]


def test_get_value_override_governs_str_keys_only():
    class Sub(BytesZARVO):
        def get_value(self, key):
            return [key.encode()]

    s = Sub([("a", b"1")])
    assert s["zz"] == [b"zz"] and s[b"a"] == [b"1"]


@pytest.mark.parametrize(
    "result, expected",
    [
        (None, None),
        ([], None),
        ([b"x"], [b"x"]),
        ([1, 2], [1, 2]),
    ],
)
def test_get_answers_default_unless_a_non_empty_list(result, expected):
    class Sub(BytesZARVO):
        def b_get_value(self, key):
            return result

    s = Sub()
    assert s.get(b"a") == expected and s.get(b"a", "d") == (expected or "d")
    if expected is None:
        with pytest.raises(KeyError):
            s[b"a"]


@pytest.mark.parametrize("method, key", [("get_value", "a"), ("b_get_value", b"a")])
def test_list_results_are_checked(method, key):
    class Sub(BytesZARVO):
        pass

    setattr(Sub, method, lambda self, key: ("not", "a list"))
    with pytest.raises(TypeError, match="Expected list, got tuple"):
        Sub([("a", b"1")]).get(key)


def test_get_override_governs_getitem():
    class Sub(BytesZARVO):
        def get(self, key, default=None):
            return default if key == "missing" else ["got", key]

    s = Sub()
    assert s["k"] == ["got", "k"]
    with pytest.raises(KeyError):
        s["missing"]


def test_b_has_key_override_governs_membership():
    class Sub(BytesZARVO):
        def b_has_key(self, key):
            return key == b"yes"

    s = Sub([("a", b"1")])
    assert "yes" in s and b"yes" in s and s.has_key("yes")
    assert "a" not in s and BytesZARVO.b_has_key(s, b"a")


def test_raw_key_override_is_used_by_the_constructor():
    class Sub(BytesZARVO):
        def _raw_key(self, key, payload):
            return (key.upper() + "\x01").encode() + zarvo.b2a_base64(payload)

    s = Sub([("a", b"1")])
    assert s.keys() == ["A"] and s["A"] == [b"1"]


@pytest.mark.parametrize(
    "result, error", [("text", "Expected bytes, got str"), (None, "expected bytes, NoneType found")]
)
def test_raw_key_override_results(result, error):
    class Sub(BytesZARVO):
        def _raw_key(self, key, payload):
            return result

    with pytest.raises(TypeError) as info:
        Sub([("a", b"1")])
    assert str(info.value) == error


def test_raw_key_override_sees_the_pairs_lazily_with_sorted_input():
    seen = []

    class Sub(BytesZARVO):
        def _raw_key(self, key, payload):
            seen.append(key)
            return super()._raw_key(key, payload)

    def pairs():
        yield ("a", b"1")
        assert seen == ["a"]
        yield ("b", b"2")

    assert Sub(pairs(), input_is_sorted=True).keys() == ["a", "b"]


def test_keys_override_governs_nothing_else():
    class Sub(BytesZARVO):
        def keys(self, prefix=""):
            return ["overridden"]

    s = Sub([("a", b"1")])
    assert s.keys() == ["overridden"] and list(s.iterkeys()) == ["a"]
    assert BytesZARVO.keys(s) == ["a"]


def test_init_of_python_class_between():
    class Mixin(zarvo.CompletionZARVO):
        calls = []

        def __init__(self, arg=None, input_is_sorted=False):
            self.calls.append(list(arg))
            super().__init__(self.calls[-1], input_is_sorted)

    class Sub(BytesZARVO, Mixin):
        pass

    s = Sub([("a", b"1")])
    assert s["a"] == [b"1"] and Mixin.calls == [[b"a\x01MQ==\n"]]
