"""A file that cannot be opened: load and mmap keep the message they have
always raised, with the system's reason chained as its cause."""

import errno
import os

import pytest

import zarvo
from zarvo_classes import ALL_CLASSES, by_name, empty

MESSAGE = "It's not possible to read file stream"


def missing(tmp_path):
    return str(tmp_path / "missing"), FileNotFoundError, errno.ENOENT


def directory(tmp_path):
    return str(tmp_path), IsADirectoryError, errno.EISDIR


def unreadable(tmp_path):
    if os.geteuid() == 0:
        pytest.skip("root reads every file")
    path = tmp_path / "locked"
    path.write_bytes(zarvo.ZARVO(["a"]).tobytes())
    path.chmod(0)
    return str(path), PermissionError, errno.EACCES


def missing_parent(tmp_path):
    return str(tmp_path / "missing" / "file"), FileNotFoundError, errno.ENOENT


def not_a_directory(tmp_path):
    path = tmp_path / "file"
    path.write_bytes(b"")
    return str(path / "below"), NotADirectoryError, errno.ENOTDIR


@pytest.mark.parametrize("cls", ALL_CLASSES, ids=by_name)
@pytest.mark.parametrize("method", ["load", "mmap"])
@pytest.mark.parametrize(
    "case",
    [missing, directory, unreadable, missing_parent, not_a_directory],
    ids=lambda c: c.__name__,
)
def test_cause_is_the_systems_reason(cls, method, case, tmp_path):
    path, reason, number = case(tmp_path)
    obj = empty(cls)
    with pytest.raises(OSError) as info:
        getattr(obj, method)(path)
    error = info.value
    assert type(error) is OSError and error.args == (MESSAGE,)
    assert error.errno is None and error.filename is None
    cause = error.__cause__
    assert type(cause) is reason
    assert (cause.errno, cause.strerror, cause.filename) == (number, os.strerror(number), path)
    assert error.__suppress_context__ and error.__context__ is cause
    # What open() itself raises for the same file.
    with pytest.raises(reason) as opened:
        with open(path, "rb"):
            pass
    assert str(cause) == str(opened.value)


@pytest.mark.parametrize("path", [b"missing", bytearray(b"missing")], ids=["bytes", "bytearray"])
def test_file_name_of_a_bytes_path(path, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(OSError) as info:
        zarvo.CompletionZARVO().load(path)
    assert info.value.__cause__.filename == "missing"


def test_file_name_that_is_not_utf8(tmp_path):
    name = os.path.join(os.fsencode(tmp_path), b"\xff-missing")
    with pytest.raises(OSError) as info:
        zarvo.ZARVO().mmap(name)
    assert info.value.__cause__.filename == os.fsdecode(name)
    assert os.fsencode(info.value.__cause__.filename) == name


def test_raised_inside_a_handler_keeps_the_handled_exception_below():
    outer = KeyError("outer")
    try:
        raise outer
    except KeyError:
        with pytest.raises(OSError) as info:
            zarvo.ZARVO().load("/nonexistent/zarvo-image")
    cause = info.value.__cause__
    assert isinstance(cause, FileNotFoundError) and cause.__context__ is outer


def test_failed_open_leaves_the_object():
    z = zarvo.ZARVO(["a"])
    with pytest.raises(OSError, match=MESSAGE):
        z.load("/nonexistent/zarvo-image")
    assert "a" in z and len(z) == 1


@pytest.fixture
def fifo(tmp_path):
    path = str(tmp_path / "fifo")
    os.mkfifo(path)
    return path


class Interrupted(Exception):
    pass


@pytest.mark.parametrize("method", ["load", "mmap"])
def test_signal_handler_exception_while_waiting_for_a_writer(fifo, method):
    # Opening a pipe waits for its writer; the handler's exception ends the
    # wait as itself, not as the cause of a failed load.
    import signal

    def interrupt(signum, frame):
        raise Interrupted()

    previous = signal.signal(signal.SIGALRM, interrupt)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        with pytest.raises(Interrupted):
            getattr(zarvo.CompletionZARVO(), method)(fifo)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
