"""_iterable_from_argument, and how the integer classes' constructors find
it and Mapping among the module's names at each call."""

import collections
import collections.abc

import pytest

import zarvo

INT_CLASSES = [zarvo.IntZARVO, zarvo.IntCompletionZARVO]


def test_none_gives_a_new_empty_list():
    first = zarvo._iterable_from_argument(None)
    assert first == [] and type(first) is list
    assert zarvo._iterable_from_argument(None) is not first


@pytest.mark.parametrize("arg", [[("a", 1)], (("a", 1),), "abc", iter([1]), 5])
def test_other_arguments_are_returned_unchanged(arg):
    assert zarvo._iterable_from_argument(arg) is arg


def test_mapping_gives_a_lazy_generator_of_pairs():
    d = {"b": 2, "a": 1}
    g = zarvo._iterable_from_argument(d)
    assert isinstance(g, collections.abc.Generator)
    assert g.__name__ == "genexpr"
    assert g.__qualname__ == "_iterable_from_argument.<locals>.genexpr"
    assert next(g) == ("b", 2)
    # Read one key per step: a value changed in between is seen.
    d["a"] = 10
    assert list(g) == [("a", 10)]


def test_any_mapping_is_read_through_getitem():
    class Squares(collections.abc.Mapping):
        def __getitem__(self, key):
            return len(key) ** 2

        def __iter__(self):
            return iter(["aaa", "b"])

        def __len__(self):
            return 2

    assert list(zarvo._iterable_from_argument(Squares())) == [("aaa", 9), ("b", 1)]
    o = zarvo.IntZARVO(Squares())
    assert o["aaa"] == 9 and o["b"] == 1


def test_generator_keeps_the_mapping_alive():
    import weakref

    class D(dict):
        pass

    d = D(a=1)
    ref = weakref.ref(d)
    g = zarvo._iterable_from_argument(d)
    del d
    assert ref() is not None
    assert list(g) == [("a", 1)]
    assert ref() is None


def test_mapping_changed_during_iteration():
    d = {"a": 1}
    g = zarvo._iterable_from_argument(d)
    d["b"] = 2
    with pytest.raises(RuntimeError):
        next(g)


def test_argument_count():
    with pytest.raises(TypeError):
        zarvo._iterable_from_argument()
    with pytest.raises(TypeError):
        zarvo._iterable_from_argument(1, 2)
    assert zarvo._iterable_from_argument.__module__ == "zarvo"


@pytest.mark.parametrize("cls", INT_CLASSES)
def test_mapping_is_looked_up_at_each_call(cls, monkeypatch):
    monkeypatch.setattr(zarvo, "Mapping", collections.abc.Sequence)
    # A dict is no longer a mapping: its keys are taken as bare keys.
    o = cls({"a": 5})
    assert o["a"] == 0
    # A list now counts as one.
    assert type(zarvo._iterable_from_argument(["x"])).__name__ == "generator"
    monkeypatch.delattr(zarvo, "Mapping")
    with pytest.raises(NameError, match="name 'Mapping' is not defined"):
        cls({"a": 5})


@pytest.mark.parametrize("cls", INT_CLASSES)
def test_function_is_looked_up_at_each_call(cls, monkeypatch):
    seen = []

    def replacement(arg):
        seen.append(arg)
        return [("z", 9)]

    monkeypatch.setattr(zarvo, "_iterable_from_argument", replacement)
    o = cls({"a": 1}, input_is_sorted=True)
    assert seen == [{"a": 1}] and o["z"] == 9 and "a" not in o
    monkeypatch.delattr(zarvo, "_iterable_from_argument")
    with pytest.raises(NameError, match="'_iterable_from_argument' is not defined"):
        cls()


@pytest.mark.parametrize("cls", INT_CLASSES)
def test_init_hands_on_through_the_method_resolution_order(cls):
    calls = []

    class Recorder(zarvo.ZARVO):
        def __init__(self, arg=None, input_is_sorted=False):
            calls.append((type(arg).__name__, input_is_sorted))
            super().__init__(arg, input_is_sorted)

    class Sub(cls, Recorder):
        pass

    o = Sub({"b": 2, "a": 1})
    # The dict reaches the base as the generator of its pairs.
    assert calls == [("generator", False)]
    assert o["a"] == 1 and o["b"] == 2
