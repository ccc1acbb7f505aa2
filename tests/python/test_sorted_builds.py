"""ZARVO.fromsorted and ZARVO.fromsortedfile: builds from keys in byte order
that are never held, checked against the list build byte for byte."""

import random
import sys
import threading
import time

import pytest

import zarvo

KEYS_CLASSES = [zarvo.ZARVO, zarvo.CompletionZARVO]


def random_keys(rng, count):
    alphabet = "abcé€\U0001f600/-_0"
    keys = {
        "".join(rng.choice(alphabet) for _ in range(rng.randint(1, 12))).encode("utf-8")
        for _ in range(count)
    }
    return sorted(keys)


class Subclass(zarvo.CompletionZARVO):
    pass


@pytest.mark.parametrize("cls", KEYS_CLASSES + [Subclass])
@pytest.mark.parametrize("seed", range(6))
def test_same_image_as_the_list_build(cls, seed, tmp_path):
    rng = random.Random(seed)
    keys = random_keys(rng, rng.choice((0, 1, 50, 3000)))
    expected = cls(keys, input_is_sorted=True).tobytes()

    from_items = cls.fromsorted(iter(keys))
    assert type(from_items) is cls
    assert from_items.tobytes() == expected

    # str items are stored as their UTF-8 form; a list is sized up front.
    assert cls.fromsorted([k.decode("utf-8") for k in keys]).tobytes() == expected

    path = tmp_path / "keys.txt"
    ending = rng.choice((b"\n", b"\r\n"))
    path.write_bytes(b"".join(k + ending for k in keys))
    from_file = cls.fromsortedfile(path)
    assert type(from_file) is cls
    assert from_file.tobytes() == expected
    for key in keys[:20]:
        assert key.decode("utf-8") in from_file
    if isinstance(from_file, zarvo.CompletionZARVO):
        assert from_file.keys() == [k.decode("utf-8") for k in keys]


@pytest.mark.parametrize(
    "content",
    [b"a\nb", b"a\r\nb\r\n", b"a\nb\n"],
    ids=["no_last_newline", "crlf", "lf"],
)
def test_line_endings(content, tmp_path):
    path = tmp_path / "keys.txt"
    path.write_bytes(content)
    assert zarvo.CompletionZARVO.fromsortedfile(str(path)).keys() == ["a", "b"]


def test_repeated_keys_are_stored_once(tmp_path):
    path = tmp_path / "keys.txt"
    path.write_bytes(b"a\na\nb\n")
    assert zarvo.CompletionZARVO.fromsortedfile(path).keys() == ["a", "b"]
    assert zarvo.CompletionZARVO.fromsorted([b"a", b"a", b"b"]).keys() == ["a", "b"]


def test_lines_longer_than_a_block(tmp_path):
    # A line that spans the native reader's blocks is joined whole.
    keys = [b"a" * 3_000_000, b"b" * 10, b"c" * 2_500_000]
    path = tmp_path / "keys.txt"
    path.write_bytes(b"\n".join(keys))
    built = zarvo.ZARVO.fromsortedfile(path)
    assert built.tobytes() == zarvo.ZARVO(keys, input_is_sorted=True).tobytes()


@pytest.mark.parametrize(
    "lines, position, reason",
    [
        ([b"b", b"a"], 1, "is below the one before it"),
        ([b"a", b"c", b"b"], 2, "is below the one before it"),
        ([b"a", b"", b"b"], 1, "is an empty key"),
        ([b"a", b"b\x00c"], 1, "holds a zero byte"),
        ([b"ab", b"a"], 1, "is below the one before it"),
    ],
)
def test_refused_keys_are_named(lines, position, reason, tmp_path):
    with pytest.raises(ValueError, match=f"^fromsorted: item {position} {reason}"):
        zarvo.ZARVO.fromsorted(lines)
    path = tmp_path / "keys.txt"
    path.write_bytes(b"\n".join(lines) + b"\n")
    # Lines are counted from 1.
    with pytest.raises(ValueError, match=f"^fromsortedfile: line {position + 1} {reason}"):
        zarvo.ZARVO.fromsortedfile(path)


def test_refusal_past_the_first_batch():
    keys = [b"%08d" % i for i in range(10_000)]
    keys[9_000], keys[9_001] = keys[9_001], keys[9_000]
    with pytest.raises(ValueError, match="^fromsorted: item 9001 is below"):
        zarvo.ZARVO.fromsorted(keys)


@pytest.mark.parametrize(
    "items, error, message",
    [
        ([b"a", 1], TypeError, "item 1 is int, not bytes or str"),
        ([None], TypeError, "item 0 is NoneType"),
        (["a", "\ud800"], UnicodeEncodeError, "surrogates"),
        (5, TypeError, "not iterable"),
    ],
)
def test_bad_items(items, error, message):
    with pytest.raises(error, match=message):
        zarvo.ZARVO.fromsorted(items)


def test_failing_iterator_passes_its_error_on():
    def keys():
        yield b"a"
        raise KeyError("stop")

    with pytest.raises(KeyError, match="stop"):
        zarvo.ZARVO.fromsorted(keys())


def test_missing_file_names_the_path(tmp_path):
    path = tmp_path / "absent.txt"
    with pytest.raises(FileNotFoundError) as info:
        zarvo.ZARVO.fromsortedfile(path)
    assert info.value.filename == path
    with pytest.raises(TypeError):
        zarvo.ZARVO.fromsortedfile(3.5)


@pytest.mark.parametrize(
    "cls", [zarvo.IntZARVO, zarvo.IntCompletionZARVO, zarvo.BytesZARVO, zarvo.RecordZARVO]
)
def test_classes_with_values_refuse(cls, tmp_path):
    path = tmp_path / "keys.txt"
    path.write_bytes(b"a\n")
    for build, arg in ((cls.fromsorted, [b"a"]), (cls.fromsortedfile, path)):
        with pytest.raises(TypeError, match="builds ZARVO and CompletionZARVO"):
            build(arg)


def test_items_are_not_held():
    # Each item is dropped once copied into its batch: the keys made so far
    # are gone while the build goes on.
    alive = [0]
    most_alive = [0]

    class Key(bytes):
        def __del__(self):
            alive[0] -= 1

    def keys():
        for i in range(20_000):
            alive[0] += 1
            most_alive[0] = max(most_alive[0], alive[0])
            yield Key(b"%06d" % i)

    built = zarvo.ZARVO.fromsorted(keys())
    assert most_alive[0] <= 2
    assert "019999" in built


def test_other_thread_runs_while_a_file_build_runs(tmp_path):
    path = tmp_path / "keys.txt"
    with open(path, "wb") as f:
        for i in range(300_000):
            f.write(b"/%07d/%x-tail\n" % (i * 7919 % 1000003, i))
    keys = sorted(path.read_bytes().split())
    path.write_bytes(b"\n".join(keys))
    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.0005)
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    thread = threading.Thread(target=tick)
    thread.start()
    try:
        start = time.perf_counter()
        built = zarvo.ZARVO.fromsortedfile(path)
        end = time.perf_counter()
    finally:
        stop.set()
        thread.join()
        sys.setswitchinterval(interval)
    assert built.tobytes() == zarvo.ZARVO(keys, input_is_sorted=True).tobytes()
    during = [t for t in ticks if start < t < end]
    assert len(during) >= 5


@pytest.mark.parametrize("seed", range(2))
def test_large_unsorted_input_sorts_as_the_interpreter_does(seed):
    # Large enough to be sorted in slices on several threads and merged;
    # many repeated keys and (key, value) pairs, whose order among equals
    # decides which value stays.
    rng = random.Random(seed)
    words = [b"%x" % rng.getrandbits(rng.choice((4, 12, 40))) for _ in range(60_000)]
    keys = [rng.choice(words) for _ in range(300_000)]
    pairs = [(k, rng.randrange(4)) for k in keys]
    assert zarvo.ZARVO(keys).tobytes() == zarvo.ZARVO.fromsorted(sorted(set(keys))).tobytes()
    expected = zarvo.IntZARVO(sorted(pairs), input_is_sorted=True).tobytes()
    assert zarvo.IntZARVO(pairs).tobytes() == expected
