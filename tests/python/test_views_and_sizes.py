"""The memory an object keeps alive (nbytes, __sizeof__, the size Dask
sees), whether it borrows a buffer or map, and letting go of one: release,
the context manager, and viewbuffer, which never copies."""

import mmap
import pickle
import subprocess
import sys
from multiprocessing import shared_memory

import pytest

import zarvo
from conftest import random_keys
from sharing_models import answers


def empty_like(obj):
    return type(obj)(*obj.__reduce__()[1])


def holdings(obj, tmp_path):
    """The object's image held each way an object can hold one."""
    path = tmp_path / "image.zarvo"
    obj.save(str(path))
    image = obj.tobytes()
    yield "built", obj
    yield "loaded", empty_like(obj).load(str(path))
    yield "frombytes", empty_like(obj).frombytes(image)
    yield "mmap", empty_like(obj).mmap(str(path))
    yield "mmapref", empty_like(obj).mmapref(str(path))
    yield "frombuffer", empty_like(obj).frombuffer(image)
    yield "viewbuffer", empty_like(obj).viewbuffer(bytearray(image))


def test_nbytes_is_the_length_of_tobytes(sample, tmp_path):
    obj, _ = sample
    for how, held in holdings(obj, tmp_path):
        assert held.nbytes == len(held.tobytes()) == len(obj.tobytes()), how
    assert empty_like(obj).nbytes == len(empty_like(obj).tobytes())


def test_sizeof_counts_the_image_kept_alive(sample, tmp_path):
    obj, _ = sample
    header = type(obj).__basicsize__
    for how, held in holdings(obj, tmp_path):
        size = held.__sizeof__()
        assert size >= header + held.nbytes - 8, how
        assert held.borrowed == (how in ("mmap", "mmapref", "frombuffer", "viewbuffer")), how
        if held.borrowed:
            # The image, and the root of an automaton an empty build left.
            assert header + obj.nbytes <= size <= header + obj.nbytes + 8, how
    # A held buffer counts whole: the object keeps all of it alive.
    padded = bytearray(obj.tobytes()) + bytearray(1 << 16)
    assert 0 <= empty_like(obj).frombuffer(padded).__sizeof__() - header - len(padded) <= 8
    assert sys.getsizeof(obj) > obj.nbytes


def test_dask_sizes_the_classes_through_its_entry_point(sample):
    pytest.importorskip("dask")
    obj, _ = sample
    # A fresh interpreter that never imported zarvo itself.
    code = (
        "import sys, dask.sizeof as s\n"
        "import zarvo\n"
        f"obj = zarvo.{type(obj).__name__}\n"
        "print(s.sizeof.dispatch(obj) is sys.getsizeof)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "True"
    from dask.sizeof import sizeof

    assert sizeof(obj) == sys.getsizeof(obj) > obj.nbytes


def test_viewbuffer_refuses_to_copy_a_misaligned_buffer(sample):
    obj, probes = sample
    data = bytearray(1) + bytearray(obj.tobytes())
    view = memoryview(data)[1:]
    target = empty_like(obj)
    with pytest.raises(ValueError, match="not aligned to 4 bytes"):
        target.viewbuffer(view)
    assert not target.borrowed and target.nbytes == empty_like(obj).nbytes
    copied = empty_like(obj).frombuffer(view)
    assert not copied.borrowed and answers(copied, probes) == answers(obj, probes)
    aligned = empty_like(obj).viewbuffer(obj.tobytes())
    assert aligned.borrowed and answers(aligned, probes) == answers(obj, probes)


def test_viewbuffer_of_a_damaged_image_raises_as_frombuffer_does():
    with pytest.raises(Exception) as raised:
        zarvo.CompletionZARVO().frombuffer(b"\x09\x00\x00\x00")
    with pytest.raises(type(raised.value)):
        zarvo.CompletionZARVO().viewbuffer(b"\x09\x00\x00\x00")


def test_release_lets_shared_memory_close(sample):
    obj, probes = sample
    shm = shared_memory.SharedMemory(create=True, size=obj.nbytes)
    try:
        shm.buf[: obj.nbytes] = obj.tobytes()
        with empty_like(obj).viewbuffer(shm.buf) as held:
            assert held.borrowed and answers(held, probes) == answers(obj, probes)
            with pytest.raises(BufferError):
                shm.close()
        assert not held.borrowed
        shm.close()
    finally:
        shm.unlink()
    # Empty, and answering as an empty object does.
    assert answers(held, probes) == answers(empty_like(obj), probes)
    assert held.nbytes <= 8 and not held.borrowed


def test_release_lets_a_map_close(sample, tmp_path):
    obj, probes = sample
    path = tmp_path / "image.zarvo"
    obj.save(str(path))
    with open(path, "rb") as f:
        area = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    held = empty_like(obj).frombuffer(area)
    assert held.borrowed
    with pytest.raises(BufferError):
        area.close()
    held.release()
    area.close()
    assert answers(held, probes) == answers(empty_like(obj), probes)


def test_release_during_a_walk_ends_it(rng):
    keys = sorted(random_keys(rng, 500))
    image = zarvo.CompletionZARVO(keys).tobytes()
    held = zarvo.CompletionZARVO().viewbuffer(bytearray(image))
    walk = held.iterkeys()
    first = [next(walk) for _ in range(10)]
    held.release()
    assert first == keys[:10] and list(walk) == []
    # The object can be loaded again and walked afresh.
    held.frombytes(image)
    assert held.keys() == keys


def test_release_empties_an_owning_object_and_is_idempotent(sample, tmp_path):
    obj, probes = sample
    with obj as same:
        assert same is obj
    assert answers(obj, probes) == answers(empty_like(obj), probes)
    obj.release()
    assert obj.__exit__(None, None, None) is False
    # A pickle of the released object is an empty one.
    assert pickle.loads(pickle.dumps(obj, 5)).nbytes == obj.nbytes
