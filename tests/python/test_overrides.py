"""Python subclasses replacing operations that the module reaches through
its operation table."""

import pytest

import zarvo


class Everything(zarvo.ZARVO):
    def b_has_key(self, key):
        return True


def test_b_has_key_override_governs_in_and_has_key():
    z = Everything(["a"])
    assert "zzz" in z and b"zzz" in z
    # has_key reaches b_has_key through its slot.
    assert z.has_key("zzz")
    # Called directly, the override is what Python finds.
    assert z.b_has_key(b"q")
    assert zarvo.ZARVO.b_has_key(z, b"q") is False


def test_b_has_key_override_receives_utf8_bytes():
    seen = []

    class Z(zarvo.ZARVO):
        def b_has_key(self, key):
            seen.append(key)
            return False

    z = Z(["é"])
    assert "é" not in z
    assert seen == ["é".encode()] and type(seen[0]) is bytes


def test_has_key_override_governs_in_for_str_only():
    class Z(zarvo.ZARVO):
        def has_key(self, key):
            return key == "x"

    z = Z(["a"])
    assert "x" in z and "a" not in z
    assert b"a" in z


@pytest.mark.parametrize(
    "result, ok", [(True, True), (False, True), (None, True), (1, False), ("yes", False)]
)
def test_bool_result_type(result, ok):
    class Z(zarvo.ZARVO):
        def b_has_key(self, key):
            return result

    z = Z()
    if ok:
        assert (b"a" in z) is bool(result)
    else:
        with pytest.raises(TypeError) as info:
            b"a" in z
        assert str(info.value) == f"Expected bool, got {type(result).__name__}"


def test_override_exception_propagates():
    class Z(zarvo.ZARVO):
        def b_has_key(self, key):
            raise KeyError("boom")

    with pytest.raises(KeyError):
        "a" in Z()


def test_subclass_without_override_uses_native():
    class Z(zarvo.ZARVO):
        pass

    z = Z(["a"])
    assert "a" in z and "b" not in z
    assert z.prefixes("ab") == ["a"]


def test_module_method_assigned_on_subclass_is_called():
    class Z(zarvo.ZARVO):
        b_has_key = zarvo.ZARVO.has_key  # takes str, so bytes keys fail

    with pytest.raises(TypeError, match="Argument 'key'"):
        b"a" in Z(["a"])


def test_b_prefixes_override_changes_prefixes():
    class Z(zarvo.ZARVO):
        def b_prefixes(self, b_key):
            return [b_key[:1], b_key]

    z = Z()
    assert z.prefixes("xyz") == ["x", "xyz"]
    assert zarvo.ZARVO.b_prefixes(z, b"xyz") == []


@pytest.mark.parametrize(
    "result, error",
    [
        (None, "'NoneType' object is not iterable"),
        ((b"a",), "Expected list, got tuple"),
    ],
)
def test_b_prefixes_override_result(result, error):
    class Z(zarvo.ZARVO):
        def b_prefixes(self, b_key):
            return result

    with pytest.raises(TypeError) as info:
        Z().prefixes("a")
    assert str(info.value) == error


def test_tobytes_override_used_by_save_and_reduce(tmp_path):
    class Z(zarvo.ZARVO):
        def tobytes(self):
            return zarvo.ZARVO(["other"]).tobytes()

    z = Z(["mine"])
    path = tmp_path / "z"
    z.save(str(path))
    assert "other" in zarvo.ZARVO().load(str(path))
    cls, args, state = z.__reduce__()
    assert cls is Z and "other" in zarvo.ZARVO().frombytes(state)


def test_tobytes_override_result_type():
    class Z(zarvo.ZARVO):
        def tobytes(self):
            return bytearray(b"x")

    with pytest.raises(TypeError, match="Expected bytes, got bytearray"):
        Z().__reduce__()


def test_frombytes_override_used_by_setstate_and_read():
    import io

    calls = []

    class Z(zarvo.ZARVO):
        def frombytes(self, data):
            calls.append(data)
            return self

    z = Z()
    data = zarvo.ZARVO(["a"]).tobytes()
    z.__setstate__(data)
    z.read(io.BytesIO(data))
    assert calls == [data, data] and "a" not in z


def test_similar_keys_override_is_the_python_method():
    class Z(zarvo.ZARVO):
        def similar_keys(self, key, replaces):
            return ["x"]

    assert Z(["a"]).similar_keys("a", {}) == ["x"]
