"""Saving never destroys the old file, writing never reports a truncated
image as written, loading never blocks other threads nor reads past the
images, and every path argument is taken as the operating system has it."""

import io
import os
import subprocess
import sys
import textwrap

import pytest

import zarvo
from zarvo_classes import by_name

CLASSES = [zarvo.ZARVO, zarvo.CompletionZARVO, zarvo.IntCompletionZARVO, zarvo.BytesZARVO]


def build(cls, keys):
    if cls is zarvo.IntCompletionZARVO:
        return cls({k: len(k) for k in keys})
    if cls is zarvo.BytesZARVO:
        return cls([(k, k.encode()) for k in keys])
    return cls(keys)


# AddressSanitizer reserves far more address space than any limit allows.
UNDER_ASAN = "asan" in os.environ.get("LD_PRELOAD", "")


def run_child(code, timeout=60, memory_mb=1024):
    """Runs code in a fresh interpreter with an address-space limit, so that
    a hang or a runaway read fails the test instead of the machine."""
    prologue = (
        ""
        if UNDER_ASAN
        else textwrap.dedent(f"""
        import resource
        limit = {memory_mb} * 1024 * 1024
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    """)
    )
    return subprocess.run(
        [sys.executable, "-c", prologue + textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=timeout,
    )


def leftovers(directory, keep):
    return sorted(set(os.listdir(directory)) - set(keep))


@pytest.mark.parametrize("cls", CLASSES, ids=by_name)
def test_saving_over_the_mapped_file_keeps_the_map_and_writes_the_file(cls, tmp_path):
    path = tmp_path / "keys.z"
    build(cls, ["old", "older"]).save(path)
    mapped = cls().mmap(path)
    mapped.save(path)
    assert "old" in mapped and os.path.getsize(path) == len(mapped.tobytes())
    build(cls, ["new"]).save(path)
    assert "older" in mapped and "new" not in mapped
    assert "new" in cls().load(path)
    assert leftovers(tmp_path, ["keys.z"]) == []


@pytest.mark.parametrize("failure", ["tobytes raises", "write raises", "write writes half"])
def test_failed_save_leaves_the_old_file_and_no_temporary(failure, tmp_path):
    path = tmp_path / "keys.z"
    zarvo.CompletionZARVO(["kept"]).save(path)
    before = path.read_bytes()

    class Failing(zarvo.CompletionZARVO):
        def tobytes(self):
            if failure == "tobytes raises":
                raise RuntimeError("no image")
            return super().tobytes()

        def write(self, f):
            if failure == "write raises":
                f.write(b"partial")
                raise RuntimeError("disk full")
            if failure == "write writes half":
                f.write(self.tobytes()[:5])
                raise OSError("short")
            return super().write(f)

    with pytest.raises((RuntimeError, OSError)):
        Failing(["lost"]).save(path)
    assert path.read_bytes() == before
    assert leftovers(tmp_path, ["keys.z"]) == []


def test_file_size_limit_leaves_the_old_file(tmp_path):
    path = tmp_path / "keys.z"
    zarvo.CompletionZARVO(["kept"]).save(path)
    before = path.read_bytes()
    result = run_child(f"""
        import resource, signal, zarvo
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
        big = zarvo.CompletionZARVO("%08x" % (i * 2654435761 % 2 ** 32) for i in range(20000))
        try:
            big.save({str(path)!r})
        except OSError as e:
            print("refused", e.errno)
    """)
    assert result.stdout.startswith("refused"), result.stderr
    assert path.read_bytes() == before
    assert leftovers(tmp_path, ["keys.z"]) == []


def test_save_keeps_permissions_and_replaces_through_a_link(tmp_path):
    target = tmp_path / "target.z"
    zarvo.ZARVO(["a"]).save(target)
    os.chmod(target, 0o640)
    link = tmp_path / "link.z"
    link.symlink_to(target)
    zarvo.ZARVO(["b"]).save(link)
    assert link.is_symlink() and "b" in zarvo.ZARVO().load(target)
    assert os.stat(target).st_mode & 0o777 == 0o640


def test_save_into_a_missing_directory_raises_with_the_name(tmp_path):
    with pytest.raises(FileNotFoundError) as error:
        zarvo.ZARVO(["a"]).save(tmp_path / "missing" / "x.z")
    assert "missing" in str(error.value)


class ShortWriter:
    """A file that takes at most `step` bytes per write, like a raw file at
    a size limit or a socket, and says how many it took."""

    COUNT = object()

    def __init__(self, step, result=COUNT):
        self.data, self.step, self.result = bytearray(), step, result

    def write(self, chunk):
        taken = bytes(chunk[: self.step])
        self.data += taken
        return len(taken) if self.result is self.COUNT else self.result


@pytest.mark.parametrize("cls", CLASSES, ids=by_name)
@pytest.mark.parametrize("step", [1, 7, 1 << 20])
def test_write_hands_on_the_rest_of_short_writes(cls, step):
    obj = build(cls, ["alpha", "beta", "gamma"])
    f = ShortWriter(step)
    assert obj.write(f) is None
    assert bytes(f.data) == obj.tobytes()


@pytest.mark.parametrize(
    "result, message",
    [
        (0, "wrote nothing"),
        (None, "returned NoneType instead of the number of bytes written"),
        ("3", "returned str"),
        (-1, "reported -1 bytes"),
        (1 << 40, "reported"),
    ],
)
def test_write_that_does_not_progress_raises(result, message):
    with pytest.raises(OSError, match=message):
        zarvo.ZARVO(["a"]).write(ShortWriter(1, result=result))


def test_write_to_a_raw_file_at_its_size_limit_raises(tmp_path):
    path = tmp_path / "raw"
    result = run_child(f"""
        import resource, signal, zarvo
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))
        big = zarvo.ZARVO("%08x" % (i * 2654435761 % 2 ** 32) for i in range(5000))
        with open({str(path)!r}, "wb", buffering=0) as f:
            try:
                big.write(f)
            except OSError as e:
                print("refused")
    """)
    assert result.stdout.strip() == "refused", result.stderr


@pytest.mark.parametrize("method", ["load", "mmap"])
def test_loading_from_a_pipe_fed_by_a_thread_of_the_same_process(method, tmp_path):
    fifo = tmp_path / "fifo"
    source = tmp_path / "source.z"
    zarvo.CompletionZARVO(["piped", "keys"]).save(source)
    result = run_child(
        f"""
        import os, threading, zarvo
        os.mkfifo({str(fifo)!r})
        image = open({str(source)!r}, "rb").read()
        def feed():
            with open({str(fifo)!r}, "wb") as f:
                f.write(image)
        writer = threading.Thread(target=feed)
        writer.start()
        loaded = zarvo.CompletionZARVO().{method}({str(fifo)!r})
        writer.join()
        print(sorted(loaded.keys()))
    """,
        timeout=30,
    )
    assert result.stdout.strip() == "['keys', 'piped']", result.stderr


def test_other_threads_run_while_load_waits_for_its_pipe(tmp_path):
    fifo = tmp_path / "fifo"
    result = run_child(
        f"""
        import os, threading, time, zarvo
        os.mkfifo({str(fifo)!r})
        done = []
        loader = threading.Thread(
            target=lambda: done.append(zarvo.ZARVO().load({str(fifo)!r})))
        loader.start()
        ticks = 0
        deadline = time.monotonic() + 0.5
        while time.monotonic() < deadline:
            ticks += 1
            time.sleep(0.01)
        with open({str(fifo)!r}, "wb") as f:
            f.write(zarvo.ZARVO(["x"]).tobytes())
        loader.join()
        print(ticks > 10, "x" in done[0])
    """,
        timeout=30,
    )
    assert result.stdout.strip() == "True True", result.stderr


@pytest.mark.parametrize("cls", [zarvo.ZARVO, zarvo.CompletionZARVO], ids=by_name)
@pytest.mark.parametrize("method", ["load", "mmap"])
def test_endless_device_is_read_only_as_far_as_the_images(cls, method):
    # /dev/zero holds images whose counts are zero: no units at all.
    result = run_child(
        f"""
        import zarvo
        obj = zarvo.{cls.__name__}().{method}("/dev/zero")
        image = obj.tobytes()
        print("a" in obj, image == bytes(len(image)) and len(image) <= 8)
    """,
        timeout=30,
        memory_mb=512,
    )
    assert result.stdout.strip() == "False True", result.stderr


def test_ctrl_c_stops_a_long_read_from_a_device(tmp_path):
    # A count of 2^32 - 1 units followed by an endless stream: reading would
    # claim 16 GB; the limit turns that into MemoryError, SIGINT into
    # KeyboardInterrupt, whichever comes first, never a hang.
    fifo = tmp_path / "fifo"
    result = run_child(
        f"""
        import os, signal, threading, zarvo
        os.mkfifo({str(fifo)!r})
        def feed():
            with open({str(fifo)!r}, "wb") as f:
                f.write(b"\\xff\\xff\\xff\\xff")
                try:
                    while True:
                        f.write(bytes(1 << 16))
                except (BrokenPipeError, OSError):
                    pass
        threading.Thread(target=feed, daemon=True).start()
        # Ignored SIGINT is inherited from a background parent.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        signal.setitimer(signal.ITIMER_REAL, 0.5)
        signal.signal(signal.SIGALRM, lambda *a: os.kill(os.getpid(), signal.SIGINT))
        obj = zarvo.ZARVO(["kept"])
        try:
            obj.load({str(fifo)!r})
        except KeyboardInterrupt:
            print("interrupted", "kept" in obj)
        except MemoryError:
            print("interrupted", "kept" in obj)
    """,
        timeout=60,
        memory_mb=2048,
    )
    assert result.stdout.strip() == "interrupted True", result.stderr


@pytest.mark.parametrize("cls", CLASSES, ids=by_name)
def test_non_utf8_file_names(cls, tmp_path):
    name = os.path.join(os.fsencode(tmp_path), b"\xff.z")
    as_str = os.fsdecode(name)
    obj = build(cls, ["k"])
    for path in (as_str, name):
        obj.save(path)
        for method in ("load", "mmap"):
            assert "k" in getattr(cls(), method)(path)
    assert os.listdir(os.fsencode(tmp_path)) == [b"\xff.z"]


def test_failed_load_keeps_its_message():
    with pytest.raises(OSError, match="It's not possible to read file stream"):
        zarvo.ZARVO().load("/nonexistent/file")
    with pytest.raises(OSError, match="It's not possible to read file stream"):
        zarvo.ZARVO().load("/")


def test_read_and_write_through_file_objects_still_round_trip():
    f = io.BytesIO()
    zarvo.CompletionZARVO(["a", "b"]).write(f)
    f.seek(0)
    loaded = zarvo.CompletionZARVO()
    loaded.read(f)
    assert loaded.keys() == ["a", "b"]
