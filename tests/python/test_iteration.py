"""iter() of every class: the completion and payload classes yield what
iterkeys() yields; ZARVO and IntZARVO, which cannot list their keys, say so
and name the class that can."""

import collections.abc
import itertools

import pytest

import zarvo
from conftest import random_keys
from key_models import keys_below
from zarvo_classes import by_name

LISTING_CLASSES = [
    zarvo.CompletionZARVO,
    zarvo.IntCompletionZARVO,
    zarvo.BytesZARVO,
    zarvo.RecordZARVO,
]


def build(cls, keys):
    if cls is zarvo.IntCompletionZARVO:
        return cls({k: len(k) for k in keys})
    if cls is zarvo.BytesZARVO:
        return cls([(k, b"1") for k in keys] + [(k, b"2") for k in keys if len(k) == 2])
    if cls is zarvo.RecordZARVO:
        return cls("<B", [(k, (1,)) for k in keys] + [(k, (2,)) for k in keys if len(k) == 2])
    return cls(keys)


def listed_keys(cls, keys):
    """What iter(build(cls, keys)) yields: one key per entry."""
    if cls in (zarvo.BytesZARVO, zarvo.RecordZARVO):
        return [
            k
            for k in sorted(keys, key=lambda k: k.encode() + b"\x01")
            for _ in range(2 if len(k) == 2 else 1)
        ]
    return keys_below(sorted(keys), "")


@pytest.mark.parametrize("cls", LISTING_CLASSES, ids=by_name)
def test_random_differential(cls, rng):
    for _ in range(40):
        keys = random_keys(rng, rng.randint(0, 80), max_length=4)
        obj = build(cls, keys)
        expected = listed_keys(cls, keys)
        assert list(obj) == expected == list(obj.iterkeys()) == obj.keys()
        assert [k for k in obj] == expected


@pytest.mark.parametrize("cls", LISTING_CLASSES, ids=by_name)
def test_iter_gives_a_generator_of_its_own(cls):
    obj = build(cls, ["a", "b"])
    g = iter(obj)
    assert isinstance(g, collections.abc.Generator)
    assert g.__name__ == "__iter__"
    assert g.__qualname__.endswith("ZARVO.__iter__")
    assert iter(g) is g and next(g) == "a"
    assert iter(obj) is not g


@pytest.mark.parametrize(
    "cls, message",
    [
        (
            zarvo.ZARVO,
            "'zarvo.ZARVO' object is not iterable: ZARVO cannot enumerate its keys, "
            "CompletionZARVO can",
        ),
        (
            zarvo.IntZARVO,
            "'zarvo.IntZARVO' object is not iterable: IntZARVO cannot enumerate "
            "its keys, IntCompletionZARVO can",
        ),
        (
            type("Plain", (zarvo.ZARVO,), {}),
            "'Plain' object is not iterable: ZARVO cannot enumerate its keys, CompletionZARVO can",
        ),
        (
            type("Counts", (zarvo.IntZARVO,), {}),
            "'Counts' object is not iterable: IntZARVO cannot enumerate its keys, "
            "IntCompletionZARVO can",
        ),
    ],
    ids=["ZARVO", "IntZARVO", "ZARVO subclass", "IntZARVO subclass"],
)
def test_classes_without_a_guide_name_the_class_that_can(cls, message):
    obj = cls({"a": 1}) if issubclass(cls, zarvo.IntZARVO) else cls(["a"])
    for attempt in (iter, list, lambda o: [k for k in o], sorted):
        with pytest.raises(TypeError) as info:
            attempt(obj)
        assert str(info.value) == message
    # Membership and lookups are as before.
    assert "a" in obj and b"a" in obj and "b" not in obj


def test_int_zarvo_still_looks_up_an_index_as_a_key():
    o = zarvo.IntZARVO({"a": 1})
    with pytest.raises(TypeError, match="Expected bytes, got int"):
        o[0]


class OwnListing(zarvo.CompletionZARVO):
    def keys(self, prefix=""):
        return ["overridden"]

    def iterkeys(self, prefix=""):
        yield "overridden"


class OwnIter(zarvo.CompletionZARVO):
    def __iter__(self):
        yield "own"

    def __len__(self):
        return 7


def test_subclass_listing_methods_do_not_change_iter_or_len():
    obj = OwnListing(["a", "b"])
    assert list(obj) == ["a", "b"] and len(obj) == 2
    assert obj.keys() == ["overridden"]


def test_subclass_can_define_iter_and_len():
    obj = OwnIter(["a", "b"])
    assert list(obj) == ["own"] and len(obj) == 7


def test_plain_subclass_inherits_iter_and_len():
    class Words(zarvo.BytesZARVO):
        pass

    obj = Words([("b", b"1"), ("a", b"2")])
    assert list(obj) == ["a", "b"] and len(obj) == 2


@pytest.mark.parametrize("how", ["frombytes", "init"])
def test_iter_goes_on_after_a_reload(how):
    c = zarvo.CompletionZARVO(["a", "b", "c", "d"])
    g = iter(c)
    assert [next(g), next(g)] == ["a", "b"]
    new = ["a", "ba", "bb", "e"]
    if how == "frombytes":
        c.frombytes(zarvo.CompletionZARVO(new).tobytes())
    else:
        c.__init__(new)
    assert list(g) == ["ba", "bb", "e"]


def test_iter_holds_its_object_until_done():
    import sys

    c = zarvo.CompletionZARVO(["a"])
    alone = sys.getrefcount(c)
    g = iter(c)
    assert sys.getrefcount(c) == alone + 1
    assert list(g) == ["a"]
    assert sys.getrefcount(c) == alone


def test_iter_over_more_keys_than_could_be_listed_is_lazy():
    from image_models import level_image

    c = zarvo.CompletionZARVO().frombytes(b"".join(level_image([[97, 98]] * 60)))
    assert list(itertools.islice(c, 3)) == ["a" * 60, "a" * 59 + "b", "a" * 58 + "ba"]
