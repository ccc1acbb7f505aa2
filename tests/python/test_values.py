"""values() and itervalues() of IntCompletionZARVO, BytesZARVO and
RecordZARVO: what items() pairs with each key, below the same prefix and in
the same order, against plain Python models."""

import itertools
import struct

import pytest

import zarvo
from conftest import random_keys
from key_models import items_below, probes_for
from payload_models import dict_of_lists, entries_below
from zarvo_classes import by_name

VALUE_CLASSES = [zarvo.IntCompletionZARVO, zarvo.BytesZARVO, zarvo.RecordZARVO]


def test_int_completion_differential(rng):
    for _ in range(40):
        model = {k: rng.randrange(2**31) for k in random_keys(rng, rng.randint(0, 80))}
        obj = zarvo.IntCompletionZARVO(model)
        for prefix in probes_for(model, rng) if model else ["", "a"]:
            expected = [v for _, v in items_below(model, prefix)]
            assert obj.values(prefix) == expected
            assert list(obj.itervalues(prefix)) == expected
            assert obj.values(prefix=prefix) == [v for _, v in obj.items(prefix)]


def random_pairs(rng):
    keys = list(random_keys(rng, rng.randint(1, 40), alphabet="ab\u00e9\u4e2d", max_length=4))
    return [
        (rng.choice(keys), bytes(rng.randrange(256) for _ in range(rng.randint(0, 6))))
        for _ in range(rng.randint(0, 90))
    ]


@pytest.mark.parametrize("separator", [b"\x01", b"\xff", b"#"])
def test_bytes_differential(rng, separator):
    for _ in range(30):
        pairs = random_pairs(rng)
        model = dict_of_lists(pairs)
        obj = zarvo.BytesZARVO(pairs, payload_separator=separator)
        for prefix in probes_for(model, rng) if model else ["", "a"]:
            expected = [p for _, p in entries_below(model, prefix, separator)]
            assert obj.values(prefix) == expected
            assert list(obj.itervalues(prefix)) == expected
            assert expected == [p for _, p in obj.items(prefix)]


def test_record_differential(rng):
    fmt = "<hB"
    for _ in range(30):
        pairs = [(k, (rng.randint(-300, 300), rng.randrange(256))) for k, _ in random_pairs(rng)]
        packed = dict_of_lists((k, struct.pack(fmt, *v)) for k, v in pairs)
        obj = zarvo.RecordZARVO(fmt, pairs)
        for prefix in probes_for(packed, rng) if packed else ["", "a"]:
            expected = [struct.unpack(fmt, p) for _, p in entries_below(packed, prefix)]
            assert obj.values(prefix) == expected
            assert list(obj.itervalues(prefix)) == expected
            assert expected == [r for _, r in obj.items(prefix)]


def build(cls, pairs):
    if cls is zarvo.IntCompletionZARVO:
        return cls(dict(pairs))
    if cls is zarvo.BytesZARVO:
        return cls([(k, bytes([v])) for k, v in pairs])
    return cls("<B", [(k, (v,)) for k, v in pairs])


def value_of(cls, v):
    return {zarvo.IntCompletionZARVO: v, zarvo.BytesZARVO: bytes([v]), zarvo.RecordZARVO: (v,)}[cls]


@pytest.mark.parametrize("cls", VALUE_CLASSES, ids=by_name)
@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda o, name: getattr(o, name)(b"a"), id="bytes prefix"),
        pytest.param(lambda o, name: getattr(o, name)(5), id="int prefix"),
        pytest.param(lambda o, name: getattr(o, name)("a", "b"), id="two arguments"),
        pytest.param(lambda o, name: getattr(o, name)(prefix="a", other=1), id="unknown keyword"),
        pytest.param(lambda o, name: getattr(o, name)("a", prefix="a"), id="given twice"),
        pytest.param(lambda o, name: list(getattr(o, name)(None)), id="None prefix"),
    ],
)
def test_argument_errors_are_those_of_items(cls, call):
    obj = build(cls, [("a", 1)])
    for listing, name in (("items", "values"), ("iteritems", "itervalues")):
        with pytest.raises(Exception) as expected:
            call(obj, listing)
        with pytest.raises(type(expected.value)) as got:
            call(obj, name)
        assert str(got.value) == str(expected.value).replace(listing, name)


@pytest.mark.parametrize("cls", VALUE_CLASSES, ids=by_name)
def test_generator_names(cls):
    g = build(cls, [("a", 1)]).itervalues()
    assert g.__name__ == "itervalues"
    assert g.__qualname__ == "%s.itervalues" % cls.__name__


@pytest.mark.parametrize("cls", VALUE_CLASSES, ids=by_name)
@pytest.mark.parametrize("how", ["frombytes", "init"])
def test_itervalues_goes_on_after_the_last_key(cls, how):
    obj = build(cls, [("a", 1), ("b", 2), ("c", 3), ("d", 4)])
    g = obj.itervalues()
    assert [next(g), next(g)] == [value_of(cls, 1), value_of(cls, 2)]
    new = [("a", 5), ("ba", 6), ("c", 7), ("e", 8)]
    if how == "frombytes":
        obj.frombytes(build(cls, new).tobytes())
    elif cls is zarvo.RecordZARVO:
        obj.__init__("<B", [(k, (v,)) for k, v in new])
    elif cls is zarvo.BytesZARVO:
        obj.__init__([(k, bytes([v])) for k, v in new])
    else:
        obj.__init__(dict(new))
    assert list(g) == [value_of(cls, v) for v in (6, 7, 8)]


@pytest.mark.parametrize("cls", VALUE_CLASSES, ids=by_name)
def test_abandoned_and_finished_generators(cls):
    obj = build(cls, [("a", 1), ("b", 2)])
    g = obj.itervalues("a")
    assert list(g) == [value_of(cls, 1)] and list(g) == []
    half = obj.itervalues()
    assert next(half) == value_of(cls, 1)
    half.close()
    assert list(half) == []


def test_values_of_more_keys_than_could_be_listed_are_lazy():
    from image_models import level_image

    o = zarvo.IntCompletionZARVO().frombytes(b"".join(level_image([[97, 98]] * 60, value=9)))
    assert list(itertools.islice(o.itervalues("ab"), 3)) == [9, 9, 9]
