import copy
import io
import os
import pickle
import struct

import pytest

import zarvo
from conftest import random_keys

REPLACES = zarvo.ZARVO.compile_replaces({"a": "b", "é": "e", "c": "\u00e4"})


def answers(z, probes):
    """Every query of the class, on every probe."""
    result = []
    for p in probes:
        result.append(
            (
                p in z,
                z.has_key(p),
                z.b_has_key(p.encode()),
                z.prefixes(p),
                z.b_prefixes(p.encode()),
                list(z.iterprefixes(p)),
                z.similar_keys(p, REPLACES),
            )
        )
    return result


@pytest.fixture
def built(rng):
    keys = random_keys(rng, 200)
    probes = sorted(keys | random_keys(rng, 100) | {k + "ab" for k in keys})
    return zarvo.ZARVO(keys), probes


def test_tobytes_is_the_dictionary_image(built):
    z, _ = built
    data = z.tobytes()
    assert len(data) == z._file_size()
    (count,) = struct.unpack("=I", data[:4])
    assert count == z._size() and len(data) == 4 + 4 * count


def test_frombytes_round_trip_returns_object(built):
    z, probes = built
    fresh = zarvo.ZARVO()
    assert fresh.frombytes(z.tobytes()) is fresh
    assert answers(fresh, probes) == answers(z, probes)
    assert fresh.tobytes() == z.tobytes()


def test_save_load_round_trip(built, tmp_path):
    z, probes = built
    path = tmp_path / "keys.zarvo"
    assert z.save(str(path)) is None
    assert os.path.getsize(path) == z._file_size()
    for name in (str(path), os.fsencode(path), bytearray(os.fsencode(path))):
        loaded = zarvo.ZARVO()
        assert loaded.load(name) is loaded
        assert answers(loaded, probes) == answers(z, probes)


def test_path_like_accepted_by_save_load_and_mmap(built, tmp_path):
    z, probes = built
    path = tmp_path / "p"
    z.save(path)
    for method in ("load", "mmap"):
        loaded = zarvo.ZARVO()
        assert getattr(loaded, method)(path) is loaded
        assert answers(loaded, probes) == answers(z, probes)


def test_write_read_round_trip(built):
    z, probes = built
    f = io.BytesIO()
    assert z.write(f) is None
    f.seek(0)
    loaded = zarvo.ZARVO()
    assert loaded.read(f) is None
    assert answers(loaded, probes) == answers(z, probes)


@pytest.mark.parametrize(
    "copier",
    [
        lambda z: pickle.loads(pickle.dumps(z)),
        lambda z: pickle.loads(pickle.dumps(z, protocol=0)),
        copy.copy,
        copy.deepcopy,
    ],
)
def test_pickle_and_copy(built, copier):
    z, probes = built
    c = copier(z)
    assert type(c) is zarvo.ZARVO
    assert answers(c, probes) == answers(z, probes)


def test_pickle_keeps_python_subclass(built):
    class Sub(zarvo.ZARVO):
        pass

    z = Sub(["a"])
    assert type(copy.copy(z)) is Sub and "a" in copy.copy(z)


def test_reduce(built):
    z, _ = built
    cls, args, state = z.__reduce__()
    assert cls is zarvo.ZARVO and args == () and state == z.tobytes()


def test_setstate_returns_none_and_checks_type():
    z = zarvo.ZARVO()
    assert z.__setstate__(zarvo.ZARVO(["q"]).tobytes()) is None and "q" in z
    with pytest.raises(TypeError, match="Expected bytes, got bytearray"):
        z.__setstate__(bytearray(b"1234"))
    with pytest.raises(TypeError, match="expected bytes, NoneType found"):
        z.__setstate__(None)


@pytest.mark.parametrize("data, name", [(bytearray(b"x"), "bytearray"), ("x", "str"), (5, "int")])
def test_frombytes_exact_type(data, name):
    with pytest.raises(TypeError) as info:
        zarvo.ZARVO().frombytes(data)
    assert str(info.value) == (f"Argument 'data' has incorrect type (expected bytes, got {name})")


def test_frombytes_none():
    z = zarvo.ZARVO(["a"])
    with pytest.raises(TypeError, match="expected bytes, NoneType found"):
        z.frombytes(None)
    assert "a" in z


def test_empty_and_truncated_images_fail_and_clear(built):
    z, _ = built
    data = z.tobytes()
    for cut in [0, 1, 3, 4, 5, len(data) // 2, len(data) - 1]:
        target = zarvo.ZARVO(["keep"])
        with pytest.raises(OSError) as info:
            target.frombytes(data[:cut])
        assert info.value.args == ("Invalid data format",)
        assert info.value.errno is None
        assert target._size() == 0 and "keep" not in target


def test_trailing_bytes_are_ignored(built):
    z, probes = built
    loaded = zarvo.ZARVO().frombytes(z.tobytes() + b"trailing garbage")
    assert answers(loaded, probes) == answers(z, probes)


def test_count_zero_image():
    z = zarvo.ZARVO().frombytes(b"\0\0\0\0")
    assert z._size() == 0 and "a" not in z and z.prefixes("a") == []


def test_huge_count_fails_without_allocating():
    with pytest.raises(OSError, match="Invalid data format"):
        zarvo.ZARVO().frombytes(b"\xff\xff\xff\xff" + b"\0" * 64)


def test_huge_count_file_fails_without_allocating(tmp_path):
    path = tmp_path / "huge"
    path.write_bytes(b"\xff\xff\xff\x7f" + b"\0" * 64)
    z = zarvo.ZARVO(["a"])
    with pytest.raises(OSError, match="Invalid data format"):
        z.load(str(path))
    assert z._size() == 0


def test_load_missing_file_keeps_object(tmp_path):
    z = zarvo.ZARVO(["a"])
    for path in (str(tmp_path / "missing"), str(tmp_path)):
        with pytest.raises(OSError) as info:
            z.load(path)
        assert info.value.args == ("It's not possible to read file stream",)
        assert "a" in z


def test_load_truncated_file(built, tmp_path):
    z, _ = built
    path = tmp_path / "cut"
    path.write_bytes(z.tobytes()[:-2])
    target = zarvo.ZARVO(["keep"])
    with pytest.raises(OSError, match="Invalid data format"):
        target.load(str(path))
    assert target._size() == 0


def test_load_path_with_zero_byte_is_refused(tmp_path):
    with pytest.raises(ValueError):
        zarvo.ZARVO().load(str(tmp_path / "a\0b"))


def test_read_text_file_names_str(tmp_path):
    path = tmp_path / "t"
    path.write_text("text")
    with open(path) as f, pytest.raises(TypeError, match="Expected bytes, got str"):
        zarvo.ZARVO().read(f)


def test_write_looks_up_write_first():
    with pytest.raises(AttributeError):
        zarvo.ZARVO().write(object())


def test_save_closes_file_when_write_fails(tmp_path):
    files = []

    class Z(zarvo.ZARVO):
        def write(self, f):
            files.append(f)
            raise RuntimeError("disk full")

    with pytest.raises(RuntimeError, match="disk full"):
        Z().save(str(tmp_path / "x"))
    assert files[0].closed


def test_completion_image_loads_into_base_class(built):
    # A serialized object followed by a guide image: the base class reads
    # only the dictionary image.
    z, probes = built
    guide = struct.pack("=I", 3) + b"\0" * 6
    loaded = zarvo.ZARVO().frombytes(z.tobytes() + guide)
    assert answers(loaded, probes) == answers(z, probes)


def damaged_images(rng, data, count):
    yield b""
    for cut in range(0, min(len(data), 40)):
        yield data[:cut]
    for _ in range(count):
        damaged = bytearray(data)
        for _ in range(rng.randint(1, 20)):
            damaged[rng.randrange(4, len(damaged))] = rng.randrange(256)
        yield bytes(damaged)
    for _ in range(count):
        units = rng.randint(0, 300)
        yield struct.pack("=I", units) + bytes(rng.getrandbits(8) for _ in range(4 * units))


def test_damaged_images_never_crash(built, rng):
    # Random and truncated images, then every query: any answer is fine,
    # a crash or a read outside the array is not.
    z, probes = built
    probes = probes[:30] + ["", "\x00", "a" * 50]
    for data in damaged_images(rng, z.tobytes(), 150):
        target = zarvo.ZARVO()
        try:
            target.frombytes(data)
        except OSError:
            pass
        answers(target, probes)
        target.tobytes()


def test_reload_between_generator_steps(built):
    z, _ = built
    big = zarvo.ZARVO(["a" * n for n in range(1, 200)])
    g = big.iterprefixes("a" * 300)
    assert next(g) == "a"
    big.frombytes(zarvo.ZARVO(["b"]).tobytes())
    assert list(g) == []
    g = big.iterprefixes("b")
    big.frombytes(b"\0\0\0\0")
    assert list(g) == []
