"""frombuffer and mmap: objects served from memory they do not own answer
exactly like objects loaded by copying, hold the memory while they use it
and give it back when they are loaded again or released."""

import copy
import gc
import io
import mmap
import os
import pickle
import struct
import sys
import threading
from multiprocessing import shared_memory

import pytest

import zarvo
from zero_copy_models import (
    CLASS_NAMES,
    RECORD_FORMAT,
    answers,
    build,
    empty,
    image_damages,
    misaligned,
    outcome,
    probes,
    random_keys,
    seeded,
)


def write_file(path, data):
    path.write_bytes(data)
    return str(path)


def is_mapped(path):
    with open("/proc/self/maps") as maps:
        return any(line.rstrip("\n").endswith(str(path)) for line in maps)


def assert_held(buffer):
    with pytest.raises(BufferError):
        buffer.extend(b"x")


def assert_free(buffer):
    buffer.extend(b"x")
    del buffer[-1]


# Ways of loading an image without copying; each gives the loaded object
# and keeps what must stay alive beside it in keep.
def from_bytes_object(obj, data, tmp_path, keep):
    return obj.frombuffer(data)


def from_bytearray(obj, data, tmp_path, keep):
    keep.append(bytearray(data))
    return obj.frombuffer(keep[-1])


def from_misaligned_view(obj, data, tmp_path, keep):
    return obj.frombuffer(misaligned(data))


def from_mmap_object(obj, data, tmp_path, keep):
    with open(write_file(tmp_path / "image", data), "rb") as f:
        keep.append(mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ))
    return obj.frombuffer(keep[-1])


def from_mapped_file(obj, data, tmp_path, keep):
    return obj.mmap(write_file(tmp_path / "image", data))


LOADERS = [
    from_bytes_object,
    from_bytearray,
    from_misaligned_view,
    from_mmap_object,
    from_mapped_file,
]


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("loader", LOADERS)
@pytest.mark.parametrize("name", CLASS_NAMES)
def test_answers_like_copied_object(name, loader, seed, tmp_path):
    rng = seeded(seed)
    original = build(name, rng)
    data = original.tobytes()
    copied = empty(name).frombytes(data)
    # Loaded into an object that had other contents: the payload classes
    # must renew their lookup enumerator.
    target = build(name, rng)
    keep = []
    loaded = loader(target, data, tmp_path, keep)
    assert loaded is target
    probe_list = probes(rng) + copied.keys()[:30] if hasattr(copied, "keys") else probes(rng)
    expected = answers(copied, probe_list)
    assert answers(loaded, probe_list) == expected
    assert answers(original, probe_list) == expected
    assert loaded.tobytes() == data
    assert answers(pickle.loads(pickle.dumps(loaded)), probe_list) == expected
    assert answers(copy.deepcopy(loaded), probe_list) == expected
    loaded.save(str(tmp_path / "saved"))
    assert (tmp_path / "saved").read_bytes() == data


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_mapped_file_is_served_from_the_map(name, tmp_path):
    path = write_file(tmp_path / "image", build(name, seeded(1)).tobytes())
    obj = empty(name).mmap(path)
    assert is_mapped(path)
    obj.frombytes(empty(name).tobytes())
    assert not is_mapped(path)
    obj.mmap(path)
    del obj
    assert not is_mapped(path)


# Everything that loads an object anew, each releasing the view it had.
def reload_frombytes(obj, other, tmp_path):
    obj.frombytes(other)


def reload_load(obj, other, tmp_path):
    obj.load(write_file(tmp_path / "other", other))


def reload_read(obj, other, tmp_path):
    obj.read(io.BytesIO(other))


def reload_setstate(obj, other, tmp_path):
    obj.__setstate__(other)


def reload_init(obj, other, tmp_path):
    if isinstance(obj, zarvo.RecordZARVO):
        obj.__init__(RECORD_FORMAT)
    else:
        obj.__init__()


def reload_frombuffer(obj, other, tmp_path):
    obj.frombuffer(other)


def reload_mmap(obj, other, tmp_path):
    obj.mmap(write_file(tmp_path / "other", other))


RELOADS = [
    reload_frombytes,
    reload_load,
    reload_read,
    reload_setstate,
    reload_init,
    reload_frombuffer,
    reload_mmap,
]


@pytest.mark.parametrize("reload", RELOADS)
@pytest.mark.parametrize("name", CLASS_NAMES)
def test_buffer_held_until_reloaded(name, reload, tmp_path):
    data = build(name, seeded(2)).tobytes()
    other_obj = build(name, seeded(3))
    buffer = bytearray(data)
    obj = empty(name).frombuffer(buffer)
    assert_held(buffer)
    reload(obj, other_obj.tobytes(), tmp_path)
    assert_free(buffer)
    expected = empty(name).frombytes(obj.tobytes())
    assert answers(obj, probes(seeded(4))) == answers(expected, probes(seeded(4)))


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_buffer_released_with_the_object(name):
    buffer = bytearray(build(name, seeded(5)).tobytes())
    obj = empty(name).frombuffer(buffer)
    assert_held(buffer)
    del obj
    gc.collect()
    assert_free(buffer)


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_failed_reload_keeps_or_releases_consistently(name):
    data = build(name, seeded(6)).tobytes()
    buffer = bytearray(data)
    obj = empty(name).frombuffer(buffer)
    with pytest.raises(IOError):
        obj.frombytes(b"\1\0\0\0")
    # The damaged load cleared the dictionary: nothing points into the
    # buffer any more, or a guide still does and the buffer stays held.
    try:
        buffer.extend(b"x")
    except BufferError:
        pass
    assert outcome(lambda: answers(obj, probes(seeded(7))))[0] == "result"
    obj.frombytes(data)
    assert_free(buffer)


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_bytes_object_is_held_not_copied(name):
    data = build(name, seeded(18)).tobytes()
    before = sys.getrefcount(data)
    obj = empty(name).frombuffer(data)
    assert sys.getrefcount(data) == before + 1
    obj.frombuffer(misaligned(data))
    assert sys.getrefcount(data) == before


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_queries_read_the_buffer_itself(name):
    original = build(name, seeded(19))
    buffer = bytearray(original.tobytes())
    obj = empty(name).frombuffer(buffer)
    # build() draws the candidate keys first.
    stored = [k for k in random_keys(seeded(19)) if k in original]
    assert stored and all(k in obj for k in stored)
    # Units overwritten in place: the object sees what the buffer holds now.
    buffer[4:] = bytes(len(buffer) - 4)
    assert outcome(lambda: answers(obj, probes(seeded(20))))[0] == "result"
    # The counts were taken at loading; the units are read where they lie.
    units_end = 4 + 4 * struct.unpack_from("=I", buffer)[0]
    assert obj.tobytes()[:units_end] == bytes(buffer[:units_end])
    assert not any(k in obj for k in stored)


def test_empty_image_is_held_too():
    buffer = bytearray(zarvo.CompletionZARVO().tobytes())
    obj = zarvo.CompletionZARVO().frombuffer(buffer)
    assert_held(buffer)
    assert obj.keys() == [] and "a" not in obj
    obj.frombytes(bytes(buffer))
    assert_free(buffer)


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_misaligned_buffer_is_copied(name):
    original = build(name, seeded(8))
    data = original.tobytes()
    storage = bytearray(b"\0" + data)
    view = memoryview(storage)[1:]
    obj = empty(name).frombuffer(view)
    # The copy holds nothing: the view and the storage are free at once.
    view.release()
    assert_free(storage)
    assert obj.tobytes() == data
    assert answers(obj, probes(seeded(9))) == answers(original, probes(seeded(9)))


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_mmap_object_held(name, tmp_path):
    path = write_file(tmp_path / "image", build(name, seeded(10)).tobytes())
    with open(path, "rb") as f:
        mapped = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    obj = empty(name).frombuffer(mapped)
    with pytest.raises(BufferError):
        mapped.close()
    obj.frombytes(empty(name).tobytes())
    mapped.close()


def test_shared_memory_buffer():
    original = build("BytesZARVO", seeded(11))
    data = original.tobytes()
    memory = shared_memory.SharedMemory(create=True, size=len(data))
    try:
        memory.buf[: len(data)] = data
        obj = zarvo.BytesZARVO().frombuffer(memory.buf)
        assert obj.items() == original.items()
        with pytest.raises(BufferError):
            memory.close()
        del obj
        memory.close()
    finally:
        memory.unlink()


@pytest.mark.parametrize(
    "buffer, error",
    [
        (memoryview(b"abcdefgh")[::2], BufferError),
        ("text", TypeError),
        (None, TypeError),
        (12, TypeError),
        ([1, 2], TypeError),
    ],
)
def test_unusable_buffers(buffer, error):
    obj = zarvo.CompletionZARVO(["a"])
    with pytest.raises(error):
        obj.frombuffer(buffer)
    assert obj.keys() == ["a"]


def test_buffer_of_wider_items_is_taken_as_bytes():
    import array

    data = zarvo.CompletionZARVO(["ab", "b"]).tobytes()
    items = array.array("I")
    items.frombytes(data)
    obj = zarvo.CompletionZARVO().frombuffer(items)
    assert obj.keys() == ["ab", "b"]
    with pytest.raises(BufferError):
        items.append(0)


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_damaged_images_behave_like_frombytes(name, tmp_path):
    rng = seeded(12)
    data = build(name, rng).tobytes()
    probe_list = probes(rng, 15)
    for number, damaged in enumerate(image_damages(data, rng)):
        expected = outcome(lambda: answers(empty(name).frombytes(damaged), probe_list))
        path = write_file(tmp_path / f"damaged{number}", damaged)
        assert outcome(lambda: answers(empty(name).load(path), probe_list)) == expected
        for source in (damaged, bytearray(damaged), misaligned(damaged)):
            got = outcome(lambda: answers(empty(name).frombuffer(source), probe_list))
            assert got == expected
        assert outcome(lambda: answers(empty(name).mmap(path), probe_list)) == expected


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_damaged_image_leaves_what_frombytes_leaves(name):
    rng = seeded(13)
    data = build(name, rng).tobytes()
    for damaged in image_damages(data, rng):
        by_copy, by_view = build(name, seeded(14)), build(name, seeded(14))
        first = outcome(lambda: by_copy.frombytes(damaged) is by_copy)
        second = outcome(lambda: by_view.frombuffer(damaged) is by_view)
        assert first == second
        assert by_copy.tobytes() == by_view.tobytes()


def path_cases(tmp_path):
    return {
        "missing": str(tmp_path / "missing"),
        "directory": str(tmp_path),
        "empty": write_file(tmp_path / "empty", b""),
        "short": write_file(tmp_path / "short", b"\1\0"),
        "bytes path": os.fsencode(write_file(tmp_path / "b", zarvo.ZARVO(["x"]).tobytes())),
        "bytearray path": bytearray(os.fsencode(str(tmp_path / "b"))),
        "embedded null": str(tmp_path / "a\0b"),
        "int": 12345678,
        "none": None,
        "device": "/dev/null",
    }


@pytest.mark.parametrize(
    "case",
    [
        "missing",
        "directory",
        "empty",
        "short",
        "bytes path",
        "bytearray path",
        "embedded null",
        "int",
        "none",
        "device",
    ],
)
@pytest.mark.parametrize("name", CLASS_NAMES)
def test_mmap_paths_like_load(name, case, tmp_path):
    path = path_cases(tmp_path)[case]
    expected = outcome(lambda: empty(name).load(path).tobytes())
    assert outcome(lambda: empty(name).mmap(path).tobytes()) == expected


def test_mmap_of_a_pipe_reads_it():
    data = zarvo.IntCompletionZARVO({"a": 1, "bc": 2}).tobytes()
    read_end, write_end = os.pipe()
    try:
        writer = threading.Thread(target=lambda: (os.write(write_end, data), os.close(write_end)))
        writer.start()
        obj = zarvo.IntCompletionZARVO().mmap(f"/dev/fd/{read_end}")
        writer.join()
        assert obj.items() == [("a", 1), ("bc", 2)]
    finally:
        os.close(read_end)


@pytest.mark.parametrize(
    "name", ["CompletionZARVO", "IntCompletionZARVO", "BytesZARVO", "RecordZARVO"]
)
def test_generator_keeps_the_map_alive(name, tmp_path):
    original = build(name, seeded(15))
    path = write_file(tmp_path / "image", original.tobytes())
    obj = empty(name).mmap(path)
    generators = [obj.iterkeys(), obj.iterprefixes(original.keys()[-1])]
    if hasattr(obj, "iteritems"):
        generators.append(obj.iteritems())
    firsts = [next(g, None) for g in generators]
    del obj
    gc.collect()
    assert is_mapped(path)
    rests = [[first] + list(g) if first is not None else [] for first, g in zip(firsts, generators)]
    expected = [original.keys(), original.prefixes(original.keys()[-1])]
    if hasattr(original, "items"):
        expected.append(original.items())
    assert rests == expected
    del generators, firsts
    gc.collect()
    assert not is_mapped(path)


@pytest.mark.parametrize(
    "name", ["CompletionZARVO", "IntCompletionZARVO", "BytesZARVO", "RecordZARVO"]
)
def test_reload_under_a_suspended_generator(name):
    first, second = build(name, seeded(16)), build(name, seeded(17))
    buffer = bytearray(first.tobytes())
    mapped, copied = empty(name).frombuffer(buffer), empty(name).frombytes(first.tobytes())
    walks = [mapped.iterkeys(), copied.iterkeys()]
    heads = [next(w) for w in walks]
    mapped.frombytes(second.tobytes())
    copied.frombytes(second.tobytes())
    # The view is gone; the walk goes on in the new contents as a walk
    # over a copied object does.
    assert_free(buffer)
    assert heads[0] == heads[1] and list(walks[0]) == list(walks[1])


class Derived(zarvo.BytesZARVO):
    pass


def test_python_subclass_renews_its_enumerator():
    data = zarvo.BytesZARVO([("a", b"1"), ("ab", b"2")]).tobytes()
    obj = Derived([("z", b"9")]).frombuffer(data)
    assert isinstance(obj, Derived)
    assert obj.items() == [("a", b"1"), ("ab", b"2")] and obj["ab"] == [b"2"]


def test_repeated_loads_hold_one_export():
    data = zarvo.CompletionZARVO(["x", "y"]).tobytes()
    first, second = bytearray(data), bytearray(data)
    obj = zarvo.CompletionZARVO()
    for _ in range(100):
        obj.frombuffer(first)
        obj.frombuffer(second)
    assert_free(first)
    assert_held(second)
    obj.frombuffer(second)
    assert_held(second)
    del obj
    assert_free(second)
