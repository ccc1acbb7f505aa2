"""Saving, loading, pickling and copying of BytesZARVO and RecordZARVO."""

import copy
import io
import pickle

import pytest

import zarvo

BytesZARVO, RecordZARVO = zarvo.BytesZARVO, zarvo.RecordZARVO

PAIRS = [("a", b"1"), ("ab", b"\x00\xff"), ("ab", b""), ("é", b"x" * 40000)]
RECORDS = [("a", (1, 2.5)), ("a", (255, -1.0)), ("bé", (7, 0.0))]


def answers(obj):
    """Everything a payload object can be asked, for comparing objects."""
    table = zarvo.ZARVO.compile_replaces({"a": "b", "e": "é"})
    return (
        obj.items(),
        obj.keys(),
        [obj.get(k) for k in ("a", "ab", "é", "bé", "z")],
        obj.prefixes("abc"),
        obj.similar_items("ea", table),
        obj.similar_item_values("aé", table),
        "ab" in obj,
    )


def separators():
    return [b"\x01", b"\x02", b"\xff", b"A"]


def build_bytes(separator):
    return BytesZARVO(PAIRS, payload_separator=separator)


def build_record(separator):
    return RecordZARVO("<Bd", RECORDS, payload_separator=separator)


BUILDERS = [build_bytes, build_record]


@pytest.mark.parametrize("build", BUILDERS)
@pytest.mark.parametrize("separator", separators())
@pytest.mark.parametrize(
    "copier",
    [
        lambda o: pickle.loads(pickle.dumps(o)),
        lambda o: pickle.loads(pickle.dumps(o, protocol=0)),
        lambda o: pickle.loads(pickle.dumps(o, protocol=pickle.HIGHEST_PROTOCOL)),
        copy.copy,
        copy.deepcopy,
    ],
    ids=["pickle", "pickle0", "pickle-highest", "copy", "deepcopy"],
)
def test_pickle_and_copy_answer_like_the_original(build, separator, copier):
    original = build(separator)
    restored = copier(original)
    assert type(restored) is type(original)
    assert restored.tobytes() == original.tobytes()
    assert answers(restored) == answers(original)
    assert restored._raw_key("q", b"") == original._raw_key("q", b"")


def test_reduce_carries_the_separator():
    b = build_bytes(b"\xff")
    cls, arguments, state = b.__reduce__()
    assert cls is BytesZARVO and arguments == (None, False, b"\xff")
    assert state == b.tobytes()


def test_reduce_carries_the_record_format():
    r = build_record(b"\x02")
    cls, arguments, state = r.__reduce__()
    assert cls is RecordZARVO and arguments == ("<Bd", None, False, b"\x02")
    assert state == r.tobytes()


def empty_like(obj):
    """An empty object made the way unpickling makes one."""
    cls, arguments, _ = obj.__reduce__()
    return cls(*arguments)


def test_plain_state_still_loads():
    # State in the plain form (class, (), data): the class called without
    # arguments, then the data given to __setstate__.
    b = build_bytes(b"\x01")
    restored = BytesZARVO()
    assert restored.__setstate__(b.tobytes()) is None
    assert answers(restored) == answers(b)
    r = build_record(b"\x01")
    target = RecordZARVO("<Bd")
    target.__setstate__(r.tobytes())
    assert answers(target) == answers(r)


class PlainSub(BytesZARVO):
    pass


class RecordingSub(BytesZARVO):
    seen = []

    def frombytes(self, data):
        self.seen.append(data)
        return super().frombytes(data)


def test_pickled_python_subclass():
    Sub = PlainSub
    s = Sub(PAIRS, payload_separator=b"\x03")
    restored = pickle.loads(pickle.dumps(s))
    assert type(restored) is Sub and answers(restored) == answers(s)


def test_reduce_of_object_never_constructed():
    b = BytesZARVO.__new__(BytesZARVO)
    assert b.__reduce__() == (BytesZARVO, (), b.tobytes())
    r = RecordZARVO.__new__(RecordZARVO)
    assert r.__reduce__() == (RecordZARVO, (), r.tobytes())


@pytest.mark.parametrize("build", BUILDERS)
def test_save_load_write_read(build, tmp_path):
    original = build(b"\x02")
    path = tmp_path / "payloads.zarvo"
    original.save(str(path))
    target = empty_like(original)
    assert target.items() == []
    assert target.load(str(path)) is target
    assert answers(target) == answers(original)
    stream = io.BytesIO()
    original.write(stream)
    stream.seek(0)
    other = empty_like(original)
    assert other.read(stream) is None
    assert answers(other) == answers(original)


def test_frombytes_renews_the_lookup_enumerator():
    b = BytesZARVO([("old", b"1")])
    assert b.frombytes(build_bytes(b"\x01").tobytes()) is b
    assert b["ab"] == [b"", b"\x00\xff"] and b.get("old") is None


def test_image_needs_its_separator():
    data = build_bytes(b"\x02").tobytes()
    assert BytesZARVO().frombytes(data).get("a") is None
    assert BytesZARVO(payload_separator=b"\x02").frombytes(data)["a"] == [b"1"]


def test_failed_load_keeps_nothing_half_loaded(tmp_path):
    b = build_bytes(b"\x01")
    with pytest.raises(OSError):
        b.frombytes(b"\x01\x00")
    assert b.get("a") is None and b.keys() == []
    before = build_bytes(b"\x01")
    with pytest.raises(OSError, match="It's not possible to read file stream"):
        before.load(str(tmp_path / "missing"))
    assert before["a"] == [b"1"]


def test_frombytes_argument():
    with pytest.raises(TypeError, match="Argument 'data' has incorrect type"):
        BytesZARVO().frombytes(bytearray(b"\0" * 8))
    with pytest.raises(TypeError, match="expected bytes, NoneType found"):
        BytesZARVO().frombytes(None)


def test_frombytes_override_governs_setstate():
    s = RecordingSub(PAIRS)
    restored = pickle.loads(pickle.dumps(s))
    assert RecordingSub.seen == [s.tobytes()] and answers(restored) == answers(s)


def test_serialized_size():
    b = build_bytes(b"\x01")
    data = b.tobytes()
    assert len(data) > b._file_size() + 4
    assert zarvo.CompletionZARVO().frombytes(data).keys() == [
        r.decode() for r in sorted({b._raw_key(k, p) for k, p in PAIRS})
    ]
