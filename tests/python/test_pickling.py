"""Pickling for other processes and engines: the image out of band at
protocol 5, files by reference after mmapref, subclasses' attributes, and
the forms of protocols 0 to 4 as they always were."""

import array
import copy
import hashlib
import io
import pickle

import pytest

import zarvo
from sharing_models import GOLDEN_OBJECTS, answers, build

# The first 16 hex digits of sha256(pickle.dumps(obj, p)) for p = 0..4, of
# the objects GOLDEN_OBJECTS makes, as the module has always pickled them.
GOLDEN = {
    "ZARVO": ["bfded53b2357055b", "eb152db977a47659", "2847f46e66156412", "d0f448a91e84f9d1",
              "4770b034ca11fd4d"],
    "CompletionZARVO": ["4f5036bf6d2bab39", "79bc80c1a0c5f371", "c4d78a5c898fb3e4",
                        "551eb4b04c931cb8", "35154501837b37bf"],
    "IntZARVO": ["1cadf664d2aa2cb3", "c9360355097fd495", "8cc33d52eb96ced6", "ecadc47bb1fffe5c",
                 "35abea8da08cdd4a"],
    "IntCompletionZARVO": ["a66f39335bf3f240", "84c1c020f06d8088", "481fca5647ac2811",
                           "9296574b3ae195ff", "12b63d09c93250a2"],
    "BytesZARVO": ["98f8018014e05868", "81538bcb3e05ca97", "25764794b331a5cb", "a6431c9fb15d90bc",
                   "8d9b20e815dd6c44"],
    "RecordZARVO": ["5aceec321362e893", "bdbf3f14d292262d", "2000afe06e2980ad",
                    "bb559f72e7a6dd1e", "d67782bb81d39faf"],
}  # fmt: skip


def dumps_out_of_band(obj):
    buffers = []
    data = pickle.dumps(obj, 5, buffer_callback=buffers.append)
    return data, buffers


def test_protocols_0_to_4_are_unchanged(name):
    obj = GOLDEN_OBJECTS[name]()
    digests = [hashlib.sha256(pickle.dumps(obj, p)).hexdigest()[:16] for p in range(5)]
    assert digests == GOLDEN[name]
    for p in range(5):
        assert obj.__reduce_ex__(p) == obj.__reduce__()


def test_protocol_5_out_of_band_is_served_in_place(sample):
    obj, probes = sample
    data, buffers = dumps_out_of_band(obj)
    assert len(buffers) == 1
    assert len(data) < 200
    assert bytes(buffers[0].raw()) == obj.tobytes()
    fresh = pickle.loads(data, buffers=[memoryview(b) for b in buffers])
    assert type(fresh) is type(obj)
    assert fresh.borrowed
    assert answers(fresh, probes) == answers(obj, probes)
    assert fresh.tobytes() == obj.tobytes()


def test_protocol_5_in_band_is_a_copy(sample):
    obj, probes = sample
    fresh = pickle.loads(pickle.dumps(obj, 5))
    assert not fresh.borrowed
    assert answers(fresh, probes) == answers(obj, probes)


def test_protocol_5_of_a_borrowed_object_hands_out_its_buffer(sample):
    obj, probes = sample
    image = obj.tobytes()
    held = type(obj)(*obj.__reduce__()[1]).frombuffer(image + b"tail")
    data, buffers = dumps_out_of_band(held)
    raw = buffers[0].raw()
    # A view of the held bytes, cut to the image: no copy was made.
    assert raw.obj is not None and raw.readonly and raw.tobytes() == image
    fresh = pickle.loads(data, buffers=buffers)
    assert fresh.borrowed and answers(fresh, probes) == answers(obj, probes)


def test_protocol_5_of_an_object_viewing_wide_items_hands_out_its_image(sample):
    obj, probes = sample
    image = obj.tobytes()
    wide = array.array("i")
    wide.frombytes(image + bytes(-len(image) % 4))
    held = type(obj)(*obj.__reduce__()[1]).frombuffer(wide)
    data, buffers = dumps_out_of_band(held)
    assert bytes(buffers[0].raw()) == image
    assert answers(pickle.loads(data, buffers=buffers), probes) == answers(obj, probes)


def test_payload_classes_keep_their_separator_and_format():
    obj = zarvo.BytesZARVO([("a", b"1"), ("b", b"2")], payload_separator=b"\x02")
    data, buffers = dumps_out_of_band(obj)
    fresh = pickle.loads(data, buffers=buffers)
    assert fresh.items() == obj.items() and fresh.b_get_value(b"a") == [b"1"]
    record = zarvo.RecordZARVO(">HH", [("x", (1, 2))])
    data, buffers = dumps_out_of_band(record)
    assert pickle.loads(data, buffers=buffers)["x"] == [(1, 2)]


class Tagged(zarvo.CompletionZARVO):
    """A subclass whose constructor needs arguments the pickle lacks."""

    def __init__(self, tag, keys):
        super().__init__(keys)
        self.tag = tag


class OwnForm(zarvo.CompletionZARVO):
    def tobytes(self):
        return super().tobytes()


class OwnReduce(zarvo.CompletionZARVO):
    def __reduce__(self):
        return (OwnReduce, (self.keys(),))


def test_subclass_attributes_travel_at_protocol_5():
    obj = Tagged("t", ["a", "ab"])
    obj.extra = [1, 2]
    for data, buffers in (dumps_out_of_band(obj), (pickle.dumps(obj, 5), None)):
        fresh = pickle.loads(data, buffers=buffers)
        assert type(fresh) is Tagged and fresh.keys() == ["a", "ab"]
        assert fresh.__dict__ == {"tag": "t", "extra": [1, 2]}


def test_subclass_at_protocol_4_keeps_the_old_form():
    # The form of protocols 0 to 4 calls the class without arguments and
    # carries no attributes, as it always has.
    obj = Tagged("t", ["a"])
    assert obj.__reduce_ex__(4) == (Tagged, (), obj.tobytes())
    with pytest.raises(TypeError):
        pickle.loads(pickle.dumps(obj, 4))


@pytest.mark.parametrize("cls", [OwnForm, OwnReduce])
def test_subclass_with_its_own_form_keeps_it(cls):
    obj = cls(["a", "ab"])
    data, buffers = dumps_out_of_band(obj)
    assert buffers == []
    assert obj.__reduce_ex__(5) == obj.__reduce__()
    assert pickle.loads(data).keys() == ["a", "ab"]


@pytest.mark.parametrize(
    "arguments, message",
    [
        ((int, (), b"", None), "expected a ZARVO class"),
        ((zarvo.ZARVO, [], b"", None), "expected a tuple"),
        ((zarvo.ZARVO, (), zarvo.ZARVO().tobytes(), {"a": 1}), "cannot restore the attributes"),
        ((zarvo.ZARVO, ()), "takes 4 arguments"),
    ],
)
def test_rebuild_refuses_what_no_pickle_holds(arguments, message):
    with pytest.raises(TypeError, match=message):
        zarvo._rebuild(*arguments)


def test_rebuild_of_a_damaged_image_raises_as_loading_does():
    with pytest.raises(Exception) as raised:
        zarvo.CompletionZARVO().frombytes(b"\x05\x00\x00\x00")
    with pytest.raises(type(raised.value)):
        zarvo._rebuild(zarvo.CompletionZARVO, (), b"\x05\x00\x00\x00", None)
    with pytest.raises(type(raised.value)):
        zarvo._rebuild(zarvo.CompletionZARVO, (), memoryview(b"\x05\x00\x00\x00"), None)


@pytest.fixture
def image_file(sample, tmp_path):
    obj, probes = sample
    path = tmp_path / "image.zarvo"
    obj.save(str(path))
    return obj, probes, path


def fresh_like(obj):
    return type(obj)(*obj.__reduce__()[1])


@pytest.mark.parametrize("protocol", [2, 4, 5])
def test_mmapref_pickles_by_reference(image_file, protocol):
    obj, probes, path = image_file
    mapped = fresh_like(obj).mmapref(path)
    assert mapped.borrowed
    buffers = []
    data = pickle.dumps(mapped, protocol, buffer_callback=buffers.append if protocol == 5 else None)
    assert buffers == [] and len(data) < 300 + len(str(path))
    fresh = pickle.loads(data)
    assert fresh.borrowed and answers(fresh, probes) == answers(obj, probes)
    # The copy names the file too, and copying goes the same way.
    assert len(pickle.dumps(fresh, protocol)) == len(data)
    assert answers(copy.copy(mapped), probes) == answers(obj, probes)


def test_plain_mmap_pickles_the_whole_image(image_file):
    obj, _, path = image_file
    mapped = fresh_like(obj).mmap(path)
    assert mapped.__reduce_ex__(4) == obj.__reduce__()
    data, buffers = dumps_out_of_band(mapped)
    assert len(buffers) == 1 and not pickle.loads(pickle.dumps(mapped, 4)).borrowed


def test_mmapref_of_a_changed_file_raises(image_file, tmp_path):
    obj, _, path = image_file
    data = pickle.dumps(fresh_like(obj).mmapref(path))
    replacement = tmp_path / "other.zarvo"
    build(type(obj).__name__, ["zz"]).save(str(replacement))
    replacement.replace(path)
    with pytest.raises(ValueError, match="changed since the object was pickled"):
        pickle.loads(data)


def test_mmapref_keeps_subclass_attributes(tmp_path):
    obj = Tagged("t", ["a", "b"])
    obj.save(str(tmp_path / "t.zarvo"))
    mapped = Tagged.__new__(Tagged)
    zarvo.CompletionZARVO.__init__(mapped)
    mapped.mmapref(tmp_path / "t.zarvo")
    mapped.tag = "u"
    fresh = pickle.loads(pickle.dumps(mapped))
    assert fresh.tag == "u" and fresh.keys() == ["a", "b"] and fresh.borrowed


def test_mmapref_refuses_what_is_not_a_regular_file(tmp_path):
    with pytest.raises(ValueError, match="not a regular file"):
        zarvo.ZARVO().mmapref("/dev/null")
    with pytest.raises(OSError):
        zarvo.ZARVO().mmapref(str(tmp_path / "missing"))


def test_reloading_drops_the_reference(image_file):
    obj, _, path = image_file
    mapped = fresh_like(obj).mmapref(path)
    mapped.frombytes(obj.tobytes())
    assert not mapped.borrowed
    assert mapped.__reduce_ex__(2) == obj.__reduce__()


def test_pickler_with_file_streams_out_of_band(sample):
    obj, probes = sample
    stream = io.BytesIO()
    buffers = []
    pickle.Pickler(stream, 5, buffer_callback=buffers.append).dump([obj, obj])
    first, second = pickle.loads(stream.getvalue(), buffers=buffers)
    assert first is second and answers(first, probes) == answers(obj, probes)
