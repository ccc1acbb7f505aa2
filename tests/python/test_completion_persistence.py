"""Persistence of the completion and integer classes: the serialized object
with the guide image, its loading messages and round trips."""

import copy
import io
import itertools
import os
import pickle
import struct

import pytest

import zarvo
from conftest import random_keys
from zarvo_classes import by_name

DICTIONARY_ERROR = "Invalid data format: can't load _zarvo.Dictionary"
GUIDE_ERROR = "Invalid data format: can't load _zarvo.Guide"
REPLACES = zarvo.ZARVO.compile_replaces({"a": "b", "é": "e"})
COMPLETION_CLASSES = [zarvo.CompletionZARVO, zarvo.IntCompletionZARVO]
ALL_CLASSES = [zarvo.CompletionZARVO, zarvo.IntZARVO, zarvo.IntCompletionZARVO]


def make(cls, keys):
    if cls in (zarvo.IntZARVO, zarvo.IntCompletionZARVO):
        return cls({k: len(k) * 7 + i for i, k in enumerate(sorted(keys))})
    return cls(keys)


def answers(obj, probes):
    """Every query the object's class answers, on every probe."""
    result = []
    for p in probes:
        row = [
            p in obj,
            obj.b_has_key(p.encode()),
            obj.prefixes(p),
            list(obj.iterprefixes(p)),
            obj.similar_keys(p, REPLACES),
        ]
        if isinstance(obj, zarvo.CompletionZARVO):
            row += [obj.keys(p), list(obj.iterkeys(p)), obj.has_keys_with_prefix(p)]
        if isinstance(obj, (zarvo.IntZARVO, zarvo.IntCompletionZARVO)):
            row += [obj.get(p), obj.get_value(p), obj.b_get_value(p.encode())]
        if isinstance(obj, zarvo.IntCompletionZARVO):
            row += [obj.items(p), list(obj.iteritems(p))]
        result.append(row)
    if isinstance(obj, zarvo.CompletionZARVO):
        result.append(obj._transitions())
    return result


@pytest.fixture(params=ALL_CLASSES, ids=by_name)
def built(request, rng):
    keys = random_keys(rng, 150)
    probes = sorted(keys | random_keys(rng, 50) | {k[:2] for k in keys} | {""})
    return make(request.param, keys), probes


def guide_units(data, obj):
    (count,) = struct.unpack_from("=I", data, obj._file_size())
    return count


def test_serialized_sizes(built):
    obj, _ = built
    data = obj.tobytes()
    if isinstance(obj, zarvo.CompletionZARVO):
        count = guide_units(data, obj)
        assert count == obj._size()
        assert len(data) == obj._file_size() + 4 + 2 * count
    else:
        assert len(data) == obj._file_size()


@pytest.mark.parametrize("cls", COMPLETION_CLASSES)
def test_empty_object_has_empty_guide(cls):
    data = cls().tobytes()
    assert len(data) == 1028 + 4 and data[-4:] == b"\0\0\0\0"


@pytest.mark.parametrize(
    "copier",
    [
        lambda o: type(o)().frombytes(o.tobytes()),
        lambda o: pickle.loads(pickle.dumps(o)),
        lambda o: pickle.loads(pickle.dumps(o, protocol=0)),
        copy.copy,
        copy.deepcopy,
    ],
    ids=["frombytes", "pickle", "pickle0", "copy", "deepcopy"],
)
def test_round_trips(built, copier):
    obj, probes = built
    other = copier(obj)
    assert type(other) is type(obj) and other is not obj
    assert answers(other, probes) == answers(obj, probes)
    assert other.tobytes() == obj.tobytes()


def test_save_load_and_write_read(built, tmp_path):
    obj, probes = built
    path = tmp_path / "obj"
    assert obj.save(str(path)) is None
    assert path.read_bytes() == obj.tobytes()
    for name in (str(path), os.fsencode(path), bytearray(os.fsencode(path))):
        loaded = type(obj)()
        assert loaded.load(name) is loaded
        assert answers(loaded, probes) == answers(obj, probes)
    f = io.BytesIO()
    assert obj.write(f) is None
    f.seek(0)
    read = type(obj)()
    assert read.read(f) is None
    assert answers(read, probes) == answers(obj, probes)


def test_reduce():
    c = zarvo.CompletionZARVO(["a", "b"])
    cls, args, state = c.__reduce__()
    assert cls is zarvo.CompletionZARVO and args == () and state == c.tobytes()


class PickledSub(zarvo.IntCompletionZARVO):
    pass


def test_pickle_keeps_python_subclass():
    s = pickle.loads(pickle.dumps(PickledSub({"a": 4})))
    assert type(s) is PickledSub and s["a"] == 4 and s.keys() == ["a"]


def test_base_class_reads_only_the_dictionary(built):
    obj, probes = built
    if not isinstance(obj, zarvo.CompletionZARVO):
        return
    z = zarvo.ZARVO().frombytes(obj.tobytes())
    assert [(p in z) for p in probes] == [(p in obj) for p in probes]
    if isinstance(obj, zarvo.IntCompletionZARVO):
        i = zarvo.IntZARVO().frombytes(obj.tobytes())
        assert [i.get(p) for p in probes] == [obj.get(p) for p in probes]


@pytest.mark.parametrize("cls", COMPLETION_CLASSES)
def test_base_image_lacks_the_guide(cls):
    c = make(cls, ["keep"])
    with pytest.raises(OSError) as info:
        c.frombytes(zarvo.ZARVO(["a"]).tobytes())
    assert info.value.args == (GUIDE_ERROR,) and info.value.errno is None
    assert c._size() == 0 and c.tobytes() == b"\0" * 8
    assert c.keys() == [] and "a" not in c and "keep" not in c


@pytest.mark.parametrize("cls", COMPLETION_CLASSES)
def test_every_proper_prefix_fails(cls, rng):
    source = make(cls, random_keys(rng, 40))
    data = source.tobytes()
    dictionary_end = source._file_size()
    old = make(cls, ["keep"])
    old_guide = old.tobytes()[old._file_size() :]
    cuts = sorted(
        set(range(0, 12)) | set(range(dictionary_end - 6, len(data))) | {dictionary_end // 2}
    )
    for cut in cuts:
        target = make(cls, ["keep"])
        with pytest.raises(OSError) as info:
            target.frombytes(data[:cut])
        if cut < dictionary_end:
            # The dictionary is cleared, the guide left as it was.
            assert info.value.args == (DICTIONARY_ERROR,), cut
            assert target.tobytes() == b"\0\0\0\0" + old_guide
        else:
            assert info.value.args == (GUIDE_ERROR,), cut
            assert target.tobytes() == b"\0" * 8
        assert target.keys() == [] and "keep" not in target


@pytest.mark.parametrize("cls", COMPLETION_CLASSES)
def test_trailing_bytes_are_ignored(cls, rng):
    source = make(cls, random_keys(rng, 40))
    loaded = cls().frombytes(source.tobytes() + b"more bytes")
    assert loaded.tobytes() == source.tobytes()


@pytest.mark.parametrize("cls", COMPLETION_CLASSES)
def test_frombytes_types(cls):
    c = make(cls, ["a"])
    for data, name in ((bytearray(b"x"), "bytearray"), ("x", "str")):
        with pytest.raises(TypeError) as info:
            c.frombytes(data)
        assert str(info.value) == (
            f"Argument 'data' has incorrect type (expected bytes, got {name})"
        )
    with pytest.raises(TypeError, match="expected bytes, NoneType found"):
        c.frombytes(None)
    assert c.keys() == ["a"]


def test_huge_guide_count_fails_without_allocating():
    data = zarvo.ZARVO(["a"]).tobytes() + b"\xff\xff\xff\xff" + b"\0" * 10
    with pytest.raises(OSError, match=GUIDE_ERROR):
        zarvo.CompletionZARVO().frombytes(data)


@pytest.mark.parametrize("cls", COMPLETION_CLASSES)
def test_load_errors(cls, tmp_path, rng):
    source = make(cls, random_keys(rng, 30))
    data = source.tobytes()
    c = make(cls, ["keep"])
    with pytest.raises(OSError) as info:
        c.load(str(tmp_path / "missing"))
    assert info.value.args == ("It's not possible to read file stream",)
    assert c.keys() == ["keep"]
    for cut, message in ((2, DICTIONARY_ERROR), (len(data) - 1, GUIDE_ERROR)):
        path = tmp_path / "cut"
        path.write_bytes(data[:cut])
        with pytest.raises(OSError) as info:
            c.load(str(path))
        assert info.value.args == (message,)
        assert c._size() == 0 and c.keys() == []
    path = tmp_path / "huge"
    path.write_bytes(data[: source._file_size()] + b"\xff\xff\xff\x7f" + b"\0" * 8)
    with pytest.raises(OSError, match=GUIDE_ERROR):
        c.load(str(path))


def damaged_images(rng, data, count):
    yield b""
    for cut in range(0, min(len(data), 24)):
        yield data[:cut]
    for _ in range(count):
        damaged = bytearray(data)
        for _ in range(rng.randint(1, 20)):
            damaged[rng.randrange(4, len(damaged))] = rng.randrange(256)
        yield bytes(damaged)
    for _ in range(count // 2):
        units = rng.randint(0, 200)
        guide = rng.randint(0, 250)
        yield (
            struct.pack("=I", units)
            + rng.randbytes(4 * units)
            + struct.pack("=I", guide)
            + rng.randbytes(2 * guide)
        )


def tolerant(call, *args):
    """A query on damaged data: any answer or a clean exception will do."""
    try:
        result = call(*args)
        if not isinstance(result, (list, bool, int)) and result is not None:
            list(itertools.islice(result, 300))
    except (UnicodeDecodeError, KeyError):
        pass


def query_everything(obj, probes):
    for p in probes:
        tolerant(obj.__contains__, p)
        tolerant(obj.prefixes, p)
        tolerant(obj.iterprefixes, p)
        tolerant(obj.similar_keys, p, REPLACES)
        tolerant(obj.has_keys_with_prefix, p)
        tolerant(obj.iterkeys, p)
        if isinstance(obj, zarvo.IntCompletionZARVO):
            tolerant(obj.get, p)
            tolerant(obj.get_value, p)
            tolerant(obj.b_get_value, p.encode())
            tolerant(obj.iteritems, p)
            tolerant(obj.__getitem__, p)
    if obj._size() <= 300:
        tolerant(obj.keys)
        tolerant(obj._transitions)
        if isinstance(obj, zarvo.IntCompletionZARVO):
            tolerant(obj.items)
    obj.tobytes()


@pytest.mark.parametrize("cls", COMPLETION_CLASSES)
def test_damaged_images_never_crash(cls, rng):
    # Random, truncated and mismatched images, then every query: any answer
    # is fine, a crash or a read outside an array is not.
    keys = random_keys(rng, 40)
    probes = sorted(keys)[:12] + ["", "\x00", "a" * 40, "é"]
    data = make(cls, keys).tobytes()
    for image in damaged_images(rng, data, 120):
        target = cls()
        try:
            target.frombytes(image)
        except OSError:
            pass
        query_everything(target, probes)


def test_guide_of_another_dictionary(rng):
    # A guide shorter, or longer, than its dictionary, or of other keys.
    small = zarvo.IntCompletionZARVO({"a": 1, "b": 2})
    large = zarvo.IntCompletionZARVO({k: 3 for k in random_keys(rng, 200)})
    for first, second in ((large, small), (small, large)):
        image = first.tobytes()[: first._file_size()] + second.tobytes()[second._file_size() :]
        mixed = zarvo.IntCompletionZARVO().frombytes(image)
        query_everything(mixed, ["", "a", "b", "é"])


@pytest.mark.parametrize("cls", COMPLETION_CLASSES)
def test_guide_without_units_enumerates_nothing(cls):
    source = make(cls, ["a", "ab"])
    image = source.tobytes()[: source._file_size()] + b"\0\0\0\0"
    o = cls().frombytes(image)
    assert "a" in o and o.prefixes("ab") == ["a", "ab"]
    assert o.keys() == [] and list(o.iterkeys("a")) == []
    assert o.has_keys_with_prefix("") is False and o._transitions() == []
    if cls is zarvo.IntCompletionZARVO:
        assert o.items() == [] and o["ab"] == source["ab"]
