"""RecordZARVO: struct-packed records per key."""

import gc
import pickle
import struct
import weakref

import pytest

import zarvo

RecordZARVO = zarvo.RecordZARVO


@pytest.fixture
def records():
    return RecordZARVO("<HH", [("foo", (1, 2)), ("foo", (3, 4)), ("bar", (5, 6))])


def test_class():
    assert RecordZARVO.__bases__ == (zarvo.BytesZARVO,)
    assert RecordZARVO.keys is zarvo.BytesZARVO.keys


def test_lookups_return_tuples(records):
    assert sorted(records["foo"]) == [(1, 2), (3, 4)]
    assert records.get("bar") == [(5, 6)] == records.b_get_value(b"bar")
    assert records.get_value("bar") == [(5, 6)]
    assert records.get("baz") is None and "baz" not in records and "foo" in records
    with pytest.raises(KeyError):
        records["baz"]


def test_records_in_order_of_their_base64_text():
    r = RecordZARVO(">I", [("k", (1,)), ("k", (255,))])
    assert r.get("k") == [(255,), (1,)]


def test_keys_and_items_agree(records):
    assert records.keys() == ["bar", "foo", "foo"]
    items = records.items()
    assert [k for k, _ in items] == records.keys()
    assert items == list(records.iteritems())
    assert records.items("f") == [(k, v) for k, v in items if k == "foo"]


def test_zero_size_format():
    r = RecordZARVO("", [("a", ()), ("a", ()), ("b", [])])
    assert r["a"] == [()] and r.keys() == ["a", "b"]


def test_data_as_any_iterable():
    r = RecordZARVO("<BB", [("a", [1, 2]), ("b", iter((3, 4))), ("c", b"\x05\x06")])
    assert r.items() == [("a", (1, 2)), ("b", (3, 4)), ("c", (5, 6))]


def test_fmt_is_converted_with_str():
    class Fmt:
        def __str__(self):
            return "<h"

    assert RecordZARVO(Fmt(), [("a", (-2,))])["a"] == [(-2,)]
    assert RecordZARVO(fmt="<h", arg=[("a", (1,))])["a"] == [(1,)]


@pytest.mark.parametrize("fmt", [b"<H", bytearray(b"<H")], ids=["bytes", "bytearray"])
def test_bytes_format_is_taken_as_struct_takes_it(fmt):
    if isinstance(fmt, bytearray):
        # Not bytes: converted with str like any other object, which struct
        # refuses.
        with pytest.raises(struct.error):
            RecordZARVO(fmt, [("a", (1,))])
        return
    r = RecordZARVO(fmt, [("a", (7,))])
    assert r["a"] == [(7,)] and r.items() == [("a", (7,))]
    assert pickle.loads(pickle.dumps(r))["a"] == [(7,)]


def test_missing_fmt():
    with pytest.raises(TypeError) as info:
        RecordZARVO()
    assert str(info.value) == "__init__() takes at least 1 positional argument (0 given)"
    with pytest.raises(TypeError, match="takes at most 4 positional arguments"):
        RecordZARVO("<h", [], False, b"\x01", 5)


def test_invalid_format_fails_before_reading_pairs():
    def pairs():
        raise AssertionError("read")
        yield

    with pytest.raises(struct.error):
        RecordZARVO("<q!", pairs())


@pytest.mark.parametrize(
    "data, error",
    [
        ((1,), struct.error),
        ((1, 2, 3), struct.error),
        (("x", 1), struct.error),
        ((70000, 1), struct.error),
        (5, TypeError),
    ],
)
def test_values_that_do_not_fit(data, error):
    with pytest.raises(error):
        RecordZARVO("<HH", [("a", data)])


def test_key_and_separator_rules():
    with pytest.raises(TypeError, match="Expected unicode, got bytes"):
        RecordZARVO("<H", [(b"a", (1,))])
    with pytest.raises(zarvo.Error, match="Payload separator"):
        RecordZARVO("<H", [("a\x01", (1,))])
    with pytest.raises(TypeError, match="Argument 'payload_separator'"):
        RecordZARVO("<H", payload_separator="x")
    with pytest.raises(TypeError, match="ord\\(\\) expected a character"):
        RecordZARVO("<H", payload_separator=b"xy")
    r = RecordZARVO("<H", [("a", (65,))], payload_separator=b"\xff")
    assert r["a"] == [(65,)]


def test_payload_of_another_format_fails_at_the_lookup():
    r = RecordZARVO("<I")
    r.frombytes(zarvo.BytesZARVO([("a", b"\x01\x02")]).tobytes())
    assert r.keys() == ["a"]
    with pytest.raises(struct.error):
        r["a"]
    with pytest.raises(struct.error):
        r.items()
    with pytest.raises(struct.error):
        next(r.iteritems())


def test_iteritems(records):
    g = records.iteritems("fo")
    assert g.__name__ == "iteritems" and g.__qualname__ == "RecordZARVO.iteritems"
    assert sorted(g) == [("foo", (1, 2)), ("foo", (3, 4))]
    assert list(records.iteritems("x")) == [] and records.items("x") == []
    g = records.iteritems(None)
    with pytest.raises(AttributeError):
        next(g)


def test_similar_items_report_tuples(records):
    table = zarvo.ZARVO.compile_replaces({"o": "a", "b": "f"})
    assert records.similar_items("boo", table) == [("foo", records["foo"])]
    assert records.similar_item_values("bar", table) == [[(5, 6)]]


def test_rebuilding_replaces_the_format(records):
    records.__init__(">b", [("z", (-1,))])
    assert records["z"] == [(-1,)] and records.get("foo") is None


def test_items_override_and_direct_call():
    class Sub(RecordZARVO):
        def items(self, prefix=""):
            return ["overridden"]

    s = Sub("<B", [("a", (1,))])
    assert s.items() == ["overridden"]
    assert RecordZARVO.items(s) == [("a", (1,))]


def test_takes_part_in_garbage_collection(records):
    assert gc.is_tracked(records)
    assert not gc.is_tracked(zarvo.BytesZARVO())


class OwnedStruct(struct.Struct):
    """A Struct that can hold a reference back to its owner."""


def test_traversal_visits_the_struct(monkeypatch):
    monkeypatch.setattr(struct, "Struct", OwnedStruct)
    r = RecordZARVO("<B", [("a", (1,))])
    referents = [x for x in gc.get_referents(r) if isinstance(x, OwnedStruct)]
    assert len(referents) == 1 and referents[0].format == "<B"


def test_cycle_through_the_struct_is_collected(monkeypatch):
    monkeypatch.setattr(struct, "Struct", OwnedStruct)
    r = RecordZARVO("<B", [("a", (1,))])
    (owned,) = [x for x in gc.get_referents(r) if isinstance(x, OwnedStruct)]
    owned.owner = r
    alive = weakref.ref(owned)
    del r, owned
    gc.collect()
    assert alive() is None


def test_subclass_instance_in_a_cycle_is_collected():
    class Sub(RecordZARVO):
        pass

    s = Sub("<B", [("a", (1,))])
    s.me = s
    alive = weakref.ref(s)
    del s
    gc.collect()
    assert alive() is None


def test_generator_cycle_is_collected():
    class Sub(RecordZARVO):
        pass

    s = Sub("<B", [("a", (1,))])
    s.walk = s.iteritems()
    alive = weakref.ref(s)
    del s
    gc.collect()
    assert alive() is None


def test_allocation_without_init():
    r = RecordZARVO.__new__(RecordZARVO)
    assert r.get("a") is None and r.items() == [] and r.keys() == []


class ReentrantStruct(struct.Struct):
    """A Struct whose unpack looks the owner up again."""

    owner = None

    def unpack(self, data):
        owner, self.owner = self.owner, None
        if owner is not None:
            assert sorted(owner.get_value("other")) == [(8,), (9,)]
            assert len(list(owner.iteritems("o"))) == 2
            self.owner = owner
        return super().unpack(data)


def test_nested_lookups_from_unpack(monkeypatch):
    monkeypatch.setattr(struct, "Struct", ReentrantStruct)
    pairs = [("k", (i,)) for i in range(5)] + [("other", (9,)), ("other", (8,))]
    r = RecordZARVO("<B", pairs)
    (owned,) = [x for x in gc.get_referents(r) if isinstance(x, ReentrantStruct)]
    owned.owner = r
    assert sorted(r["k"]) == [(i,) for i in range(5)]
    assert sorted(v for _, v in r.items("k")) == [(i,) for i in range(5)]
    assert sorted(r.similar_item_values("k", {})[0]) == [(i,) for i in range(5)]
    owned.owner = None
