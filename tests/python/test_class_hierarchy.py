"""The classes of the module as types: names, bases, and the
rules that keep every object paired with a table of its class's shape."""

import pytest

import zarvo

NEW_CLASSES = [zarvo.CompletionZARVO, zarvo.IntZARVO, zarvo.IntCompletionZARVO]


def test_module_binds_the_classes_in_order():
    order = [n for n in vars(zarvo) if n.endswith("ZARVO")]
    expected = [
        "ZARVO",
        "CompletionZARVO",
        "BytesZARVO",
        "RecordZARVO",
        "IntZARVO",
        "IntCompletionZARVO",
    ]
    assert order == [n for n in expected if n in order]
    assert callable(zarvo._iterable_from_argument)


@pytest.mark.parametrize(
    "cls, base, name",
    [
        (zarvo.CompletionZARVO, zarvo.ZARVO, "zarvo.CompletionZARVO"),
        (zarvo.IntZARVO, zarvo.ZARVO, "zarvo.IntZARVO"),
        (zarvo.IntCompletionZARVO, zarvo.CompletionZARVO, "zarvo.IntCompletionZARVO"),
    ],
)
def test_types(cls, base, name):
    assert cls.__bases__ == (base,)
    assert f"{cls.__module__}.{cls.__name__}" == name
    assert repr(cls) == f"<class '{name}'>"

    class Sub(cls):
        pass

    assert isinstance(Sub(), cls)


def test_inherited_methods():
    i = zarvo.IntZARVO({"a": 1, "ab": 2})
    assert i.prefixes("abc") == ["a", "ab"] and list(i.iterprefixes("ab")) == ["a", "ab"]
    assert i.similar_keys("ab", zarvo.IntZARVO.compile_replaces({"b": "c"})) == ["ab"]
    assert i._size() == 256 and i.has_key("a") and not hasattr(i, "keys")
    c = zarvo.IntCompletionZARVO({"a": 1})
    assert c.prefixes("ab") == ["a"] and c.has_key("a")


@pytest.mark.parametrize("cls", NEW_CLASSES)
def test_allocation_without_init(cls):
    o = cls.__new__(cls)
    assert o._size() == 0 and "a" not in o and o.prefixes("a") == []
    if isinstance(o, zarvo.CompletionZARVO):
        assert o.keys() == [] and o._transitions() == []
        assert o.tobytes() == b"\0" * 8
    if isinstance(o, (zarvo.IntZARVO, zarvo.IntCompletionZARVO)):
        assert o.get("a") is None


@pytest.mark.parametrize(
    "first, second",
    [
        (zarvo.IntZARVO, zarvo.CompletionZARVO),
        (zarvo.IntZARVO, zarvo.IntCompletionZARVO),
        (zarvo.CompletionZARVO, zarvo.IntZARVO),
    ],
)
def test_class_with_two_native_branches_cannot_be_instantiated(first, second):
    class Both(first, second):
        pass

    with pytest.raises(TypeError, match="cannot derive from both"):
        Both()


def test_python_class_between_native_classes_is_fine():
    class Mixin(zarvo.ZARVO):
        pass

    class Sub(zarvo.IntCompletionZARVO, Mixin):
        pass

    assert Sub({"a": 1}).items() == [("a", 1)]


@pytest.mark.parametrize(
    "old, new",
    [
        (zarvo.ZARVO, zarvo.IntZARVO),
        (zarvo.IntZARVO, zarvo.ZARVO),
        (zarvo.CompletionZARVO, zarvo.IntCompletionZARVO),
        (zarvo.IntCompletionZARVO, zarvo.CompletionZARVO),
        (zarvo.ZARVO, zarvo.CompletionZARVO),
    ],
)
def test_class_assignment_across_native_classes_is_refused(old, new):
    class Old(old):
        __slots__ = ()

    class New(new):
        __slots__ = ()

    o = Old()
    with pytest.raises(TypeError):
        o.__class__ = New
    with pytest.raises(TypeError):
        old().__class__ = new


def test_unbound_methods_check_their_class():
    with pytest.raises(TypeError):
        zarvo.IntZARVO.get(zarvo.ZARVO(), "a")
    with pytest.raises(TypeError):
        zarvo.CompletionZARVO.keys(zarvo.IntZARVO())
    with pytest.raises(TypeError):
        zarvo.IntCompletionZARVO.items(zarvo.CompletionZARVO())
