"""The protocol of the generators returned by the iterating methods."""

import collections.abc
import gc
import inspect
import types
import weakref

import pytest

import zarvo


@pytest.fixture
def gen(small):
    return small.iterprefixes("abc")


def test_registered_and_named(gen):
    assert isinstance(gen, collections.abc.Generator)
    assert isinstance(gen, collections.abc.Iterator)
    assert gen.__name__ == "iterprefixes"
    assert gen.__qualname__ == "ZARVO.iterprefixes"
    assert isinstance(gen.gi_code, types.CodeType)
    assert gen.gi_code.co_name == "iterprefixes"
    assert gen.gi_yieldfrom is None and gen.gi_running is False
    assert iter(gen) is gen
    assert "ZARVO.iterprefixes" in repr(gen)


def test_names_can_be_set(gen):
    gen.__name__ = "x"
    gen.__qualname__ = "y.x"
    assert (gen.__name__, gen.__qualname__) == ("x", "y.x")
    with pytest.raises(TypeError):
        gen.__name__ = 5


def test_send(gen):
    with pytest.raises(TypeError, match="can't send non-None value to a just-started generator"):
        gen.send(1)
    assert gen.send(None) == "a"
    assert gen.send("anything") == "ab"
    assert next(gen) == "abc"
    with pytest.raises(StopIteration):
        gen.send(None)
    with pytest.raises(StopIteration):
        next(gen)


@pytest.mark.parametrize(
    "throw_args",
    [(ValueError,), (ValueError, "v"), (ValueError("v"),), (ValueError, ValueError("v"))],
)
def test_throw_finishes(gen, throw_args):
    assert next(gen) == "a"
    with pytest.raises(ValueError):
        gen.throw(*throw_args)
    assert list(gen) == []


def test_throw_into_fresh_and_finished(small):
    g = small.iterprefixes("a")
    with pytest.raises(KeyError):
        g.throw(KeyError)
    assert list(g) == []
    with pytest.raises(KeyError):
        g.throw(KeyError)


def test_throw_bad_arguments(gen):
    with pytest.raises(TypeError):
        gen.throw(5)
    with pytest.raises(TypeError):
        gen.throw(ValueError("x"), "value")
    with pytest.raises(TypeError):
        gen.throw(ValueError, None, "not a traceback")
    with pytest.raises(TypeError):
        gen.throw()


def test_throw_with_traceback(gen):
    try:
        raise ValueError("x")
    except ValueError as e:
        tb = e.__traceback__
    with pytest.raises(ValueError) as info:
        gen.throw(ValueError, ValueError("y"), tb)
    assert str(info.value) == "y"


def test_close(gen):
    assert next(gen) == "a"
    assert gen.close() is None
    assert list(gen) == []
    assert gen.close() is None


def test_lazy_start_and_object_kept_alive():
    z = zarvo.ZARVO(["a", "ab"])
    ref = weakref.ref(z) if hasattr(z, "__weakref__") else None
    g = z.iterprefixes("ab")
    del z
    assert list(g) == ["a", "ab"]
    assert ref is None


def test_finished_generator_releases_object():
    class Z(zarvo.ZARVO):
        pass

    z = Z(["a"])
    ref = weakref.ref(z)
    g = z.iterprefixes("a")
    del z
    assert ref() is not None
    assert list(g) == ["a"]
    assert ref() is None


def test_cycle_through_generator_is_collected():
    class Z(zarvo.ZARVO):
        pass

    z = Z(["a"])
    z.gen = z.iterprefixes("a")
    ref = weakref.ref(z)
    del z
    gc.collect()
    assert ref() is None


def test_generator_is_weak_referenceable(gen):
    assert weakref.ref(gen)() is gen


def test_not_a_python_generator_function(gen):
    assert not inspect.isgeneratorfunction(zarvo.ZARVO.iterprefixes)
    assert inspect.getgeneratorstate is not None
