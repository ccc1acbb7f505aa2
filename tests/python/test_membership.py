import pytest

import zarvo
from conftest import random_keys


def test_str_and_utf8_bytes_agree():
    z = zarvo.ZARVO(["é", "e"])
    assert "é" in z and "é".encode() in z
    assert z.has_key("é") and z.b_has_key("é".encode())
    assert "\u00e4" not in z and "\u00e4".encode() not in z


@pytest.mark.parametrize(
    "method, key, expected, given",
    [
        ("has_key", b"a", "str", "bytes"),
        ("b_has_key", "a", "bytes", "str"),
        ("has_key", 5, "str", "int"),
    ],
)
def test_exact_argument_types(small, method, key, expected, given):
    with pytest.raises(TypeError) as info:
        getattr(small, method)(key)
    assert str(info.value) == (
        f"Argument 'key' has incorrect type (expected {expected}, got {given})"
    )


def test_subclass_of_str_refused_by_has_key_but_not_by_in(small):
    class S(str):
        pass

    with pytest.raises(TypeError, match="expected str, got S"):
        small.has_key(S("a"))
    assert S("a") in small


def test_none_rules(small):
    with pytest.raises(AttributeError) as info:
        small.has_key(None)
    assert str(info.value) == "'NoneType' object has no attribute 'encode'"
    for call in (lambda: small.b_has_key(None), lambda: None in small):
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == "expected bytes, NoneType found"


@pytest.mark.parametrize("key, name", [(5, "int"), (bytearray(b"a"), "bytearray")])
def test_in_refuses_other_types(small, key, name):
    with pytest.raises(TypeError) as info:
        key in small
    assert str(info.value) == f"Expected bytes, got {name}"


def test_lone_surrogate(small):
    with pytest.raises(UnicodeEncodeError):
        "\ud800" in small


def test_zero_byte_is_part_of_the_key(small):
    assert "a\x00" not in small and b"a\x00" not in small


def test_single_argument_methods_use_interpreter_binding(small):
    with pytest.raises(TypeError):
        small.has_key()
    with pytest.raises(TypeError):
        small.b_has_key(b"a", b"b")
    with pytest.raises(TypeError):
        small.has_key(key="a")


@pytest.mark.parametrize("seed", range(5))
def test_random_membership_against_set(seed):
    import random

    rng = random.Random(seed)
    keys = random_keys(rng, 300)
    z = zarvo.ZARVO(keys)
    probes = keys | random_keys(rng, 300) | {k + "a" for k in keys} | {k[:-1] for k in keys}
    for probe in probes:
        expected = probe in keys
        assert (probe in z) is expected
        assert z.has_key(probe) is expected
        assert z.b_has_key(probe.encode()) is expected
        assert (probe.encode() in z) is expected


def test_bytes_keys_that_are_not_utf8():
    z = zarvo.ZARVO([b"\xff\xfe", b"a"])
    assert b"\xff\xfe" in z and b"\xff" not in z
