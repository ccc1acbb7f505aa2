"""The six classes as the tests take them in turn, an object of each
built from given keys, and a thread reloading an object meanwhile."""

import contextlib
import threading

import zarvo

ALL_CLASSES = [
    zarvo.ZARVO,
    zarvo.CompletionZARVO,
    zarvo.IntZARVO,
    zarvo.IntCompletionZARVO,
    zarvo.BytesZARVO,
    zarvo.RecordZARVO,
]
INT_CLASSES = [zarvo.IntZARVO, zarvo.IntCompletionZARVO]
PAYLOAD_CLASSES = [zarvo.BytesZARVO, zarvo.RecordZARVO]


def by_name(cls):
    """The id of a case parametrized by class."""
    return cls.__name__


def arguments(cls, keys, doubled=()):
    """The constructor arguments of build(cls, keys, doubled)."""
    values = {k: i for i, k in enumerate(keys)}
    if issubclass(cls, tuple(INT_CLASSES)):
        return (values,)
    # RecordZARVO derives from BytesZARVO.
    if issubclass(cls, zarvo.RecordZARVO):
        return ("<H", [(k, (i,)) for k, i in values.items()] + [(k, (0xFFFF,)) for k in doubled])
    if issubclass(cls, zarvo.BytesZARVO):
        return ([(k, b"%d" % i) for k, i in values.items()] + [(k, b"") for k in doubled],)
    return (keys,)


def build(cls, keys, doubled=()):
    """An object of cls (or a subclass) holding keys: the int classes map a
    key to its position in keys, BytesZARVO holds that position in digits
    and RecordZARVO ("<H") as its field. The payload classes hold a second
    payload, b"" or (0xFFFF,), for each key of doubled, so that key has two
    entries."""
    return cls(*arguments(cls, keys, doubled))


def empty(cls):
    """An object of cls holding no keys."""
    return cls("<H") if issubclass(cls, zarvo.RecordZARVO) else cls()


@contextlib.contextmanager
def reloading(obj, images):
    """Another thread loads the images into obj in turn, from the first,
    until the block ends."""
    stop = threading.Event()

    def reloader():
        n = 0
        while not stop.is_set():
            obj.frombytes(images[n % len(images)])
            n += 1

    thread = threading.Thread(target=reloader)
    thread.start()
    try:
        yield
    finally:
        stop.set()
        thread.join()
