"""len() of every class: the number of stored keys (entries for the payload
classes), against plain Python models; kept until the object is loaded or
built again; bounded on images holding more keys than could be listed;
interruptible, and started again when a signal handler reloads the object."""

import itertools
import signal
import struct
import time

import pytest

import zarvo
import zarvo_classes
from conftest import random_keys
from image_models import (
    Cycle,
    TooMany,
    chain_image,
    cycle_image,
    cyclic_level_image,
    dictionary_keys,
    level_image,
)
from payload_models import dict_of_lists
from zarvo_classes import ALL_CLASSES, PAYLOAD_CLASSES, by_name, empty

COMPLETION_CLASSES = [zarvo.CompletionZARVO, zarvo.IntCompletionZARVO]
GUIDELESS_CLASSES = [zarvo.ZARVO, zarvo.IntZARVO]
PLAIN_ALPHABET = "abcé\u4e2d"


def doubled(keys):
    return [k for k in keys if k[:1] == "a"]


def build(cls, keys):
    """An object of cls holding keys (payload classes: one entry per key,
    two for keys starting with a)."""
    return zarvo_classes.build(cls, keys, doubled(keys))


def entries_of(cls, keys):
    """What len() counts for build(cls, keys)."""
    if cls in PAYLOAD_CLASSES:
        return len(keys) + sum(1 for k in keys if k[:1] == "a")
    return len(set(keys))


@pytest.mark.parametrize("cls", ALL_CLASSES, ids=by_name)
def test_random_differential(cls, rng):
    for _ in range(40):
        keys = sorted(random_keys(rng, rng.randint(0, 120), alphabet=PLAIN_ALPHABET))
        obj = build(cls, keys)
        assert len(obj) == entries_of(cls, keys)
        if hasattr(obj, "items"):
            assert len(obj) == len(obj.items())
        if hasattr(obj, "keys"):
            assert len(obj) == len(obj.keys())


@pytest.mark.parametrize("cls", PAYLOAD_CLASSES, ids=by_name)
def test_payload_entries_against_the_dict_of_lists(cls, rng):
    for _ in range(30):
        pairs = [
            (k, bytes([rng.randrange(3)]))
            for k in random_keys(rng, rng.randint(0, 50), alphabet="ab\u4e2d")
            for _ in range(rng.randint(1, 3))
        ]
        if cls is zarvo.RecordZARVO:
            obj = cls("<B", [(k, (p[0],)) for k, p in pairs])
        else:
            obj = cls(pairs)
        assert len(obj) == sum(len(v) for v in dict_of_lists(pairs).values())


@pytest.mark.parametrize("cls", ALL_CLASSES, ids=by_name)
@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda cls: empty(cls), id="empty"),
        pytest.param(lambda cls: cls.__new__(cls), id="never constructed"),
        pytest.param(
            lambda cls: build(cls, ["x"]).frombytes(empty(cls).tobytes()), id="loaded empty"
        ),
    ],
)
def test_objects_without_keys(cls, make):
    obj = make(cls)
    assert len(obj) == 0
    assert not obj


def test_fixture(small):
    assert len(small) == 4 and small


@pytest.mark.parametrize("cls", ALL_CLASSES, ids=by_name)
@pytest.mark.parametrize(
    "how", ["frombytes", "setstate", "load", "mmap", "frombuffer", "init", "read"]
)
def test_count_follows_every_reload(cls, how, tmp_path):
    import io

    obj = build(cls, ["a", "b", "c"])
    assert len(obj) == entries_of(cls, ["a", "b", "c"])
    new_keys = ["p", "q", "ab", "ac", "x"]
    source = build(cls, new_keys)
    path = str(tmp_path / "image")
    source.save(path)
    if how == "frombytes":
        obj.frombytes(source.tobytes())
    elif how == "setstate":
        obj.__setstate__(source.tobytes())
    elif how == "load":
        obj.load(path)
    elif how == "mmap":
        obj.mmap(path)
    elif how == "frombuffer":
        obj.frombuffer(source.tobytes())
    elif how == "read":
        obj.read(io.BytesIO(source.tobytes()))
    else:
        obj.__init__(*build_arguments(cls, new_keys))
    assert len(obj) == entries_of(cls, new_keys)


def build_arguments(cls, keys):
    """The constructor arguments of build(cls, keys), for __init__ again."""
    return zarvo_classes.arguments(cls, keys, doubled(keys))


@pytest.mark.parametrize("cls", ALL_CLASSES, ids=by_name)
def test_failed_load_counts_what_is_left(cls):
    obj = build(cls, ["a", "b"])
    assert len(obj) == entries_of(cls, ["a", "b"])
    with pytest.raises(OSError):
        obj.frombytes(b"\1\0")
    assert len(obj) == (len(obj.keys()) if hasattr(obj, "keys") else 0)


def test_separator_changed_by_a_failed_constructor():
    # The separator is set before the pairs are read; a failure there
    # leaves the structures, and the entries are those of the new separator.
    b = zarvo.BytesZARVO([("a", b"1"), ("b", b"2")])
    assert len(b) == 2

    def failing():
        yield ("c", b"1")
        raise Interrupted()

    with pytest.raises(Interrupted):
        b.__init__(failing(), payload_separator=b"\x02")
    assert len(b) == len(b.items()) == 0


def test_writable_buffer_is_counted_at_every_call():
    image = bytearray(zarvo.CompletionZARVO(["a", "b"]).tobytes())
    c = zarvo.CompletionZARVO().frombuffer(image)
    assert len(c) == 2
    other = zarvo.CompletionZARVO(["x", "y", "z"]).tobytes()
    assert len(other) == len(image)
    image[:] = other
    assert len(c) == 3 == len(c.keys())


def test_cached_count_is_not_counted_again():
    z = zarvo.ZARVO().frombytes(chain_image(1 << 16))
    started = time.perf_counter()
    assert len(z) == 1
    first = time.perf_counter() - started
    started = time.perf_counter()
    for _ in range(100):
        assert len(z) == 1
    assert (time.perf_counter() - started) / 100 < first / 20


# --- images the builder never makes -------------------------------------


def image_for(cls, dictionary, guide):
    return dictionary if cls in GUIDELESS_CLASSES else dictionary + guide


@pytest.mark.parametrize("cls", ALL_CLASSES[:4], ids=by_name)
@pytest.mark.parametrize("levels, count", [(1, 2), (10, 2**10), (60, 2**60), (62, 2**62)])
def test_more_keys_than_could_be_listed(cls, levels, count):
    obj = cls().frombytes(image_for(cls, *level_image([[97, 98]] * levels)))
    started = time.perf_counter()
    assert len(obj) == count
    assert time.perf_counter() - started < 1
    assert ("ab" * 40)[:levels] in obj


@pytest.mark.parametrize("cls", PAYLOAD_CLASSES, ids=by_name)
def test_more_entries_than_could_be_listed(cls):
    # A key "k", the separator, then 60 levels of payload text.
    image = b"".join(level_image([[ord("k")], [1]] + [[65, 66]] * 60))
    obj = empty(cls).frombytes(image)
    assert len(obj) == 2**60
    assert "k" in obj and obj.keys("x") == []


@pytest.mark.parametrize("cls", ALL_CLASSES[:4], ids=by_name)
@pytest.mark.parametrize("levels", [63, 64, 70])
def test_count_beyond_an_index_sized_integer(cls, levels):
    obj = cls().frombytes(image_for(cls, *level_image([[97, 98]] * levels)))
    with pytest.raises(OverflowError, match="does not fit in an index-sized integer"):
        len(obj)


@pytest.mark.parametrize("cls", GUIDELESS_CLASSES, ids=by_name)
def test_cycle_in_the_dictionary(cls):
    obj = cls().frombytes(cycle_image()[0])
    with pytest.raises(zarvo.Error, match="transitions form a cycle"):
        len(obj)
    assert "ababba" in obj


@pytest.fixture
def alarm():
    """Calls handler once, after seconds; the timer is cleared afterwards."""
    previous = signal.getsignal(signal.SIGALRM)

    def arm(seconds, handler):
        signal.signal(signal.SIGALRM, handler)
        signal.setitimer(signal.ITIMER_REAL, seconds)

    yield arm
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


class Interrupted(Exception):
    pass


def raise_interrupted(signum, frame):
    raise Interrupted()


@pytest.mark.parametrize("cls", COMPLETION_CLASSES, ids=by_name)
def test_cycle_is_counted_as_listed(cls):
    # The completer follows first children round the cycle until its path
    # is as long as the dictionary, and stops there.
    obj = cls().frombytes(b"".join(cycle_image()))
    assert list(itertools.islice(obj, 3)) == ["a", "aa", "aaa"]
    assert len(obj) == len(list(obj)) == 511


@pytest.mark.parametrize("cls", COMPLETION_CLASSES, ids=by_name)
def test_listing_a_cycle_stops_at_a_signal(cls, alarm):
    # 2^39 keys at every turn of the cycle: only a signal ends the count.
    obj = cls().frombytes(b"".join(cyclic_level_image(40)))
    assert list(itertools.islice(obj, 2)) == ["a" * 40, "a" * 39 + "b"]
    alarm(0.05, raise_interrupted)
    with pytest.raises(Interrupted):
        len(obj)


@pytest.mark.parametrize("cls", COMPLETION_CLASSES, ids=by_name)
def test_reload_by_a_signal_handler_counts_the_new_contents(cls, alarm):
    obj = cls().frombytes(b"".join(cyclic_level_image(40)))
    new = build(cls, ["n", "o", "p"]).tobytes()
    fired = []

    def reload(signum, frame):
        fired.append(True)
        obj.frombytes(new)

    alarm(0.05, reload)
    assert len(obj) == 3 and fired


@pytest.mark.parametrize("cls", GUIDELESS_CLASSES, ids=by_name)
def test_long_count_over_the_dictionary_is_interruptible(cls, alarm):
    obj = cls().frombytes(chain_image(1 << 19))
    new = build(cls, ["n", "o"]).tobytes()
    fired = []

    def reload(signum, frame):
        fired.append(True)
        obj.frombytes(new)

    alarm(0.01, reload)
    count = len(obj)
    if not fired:
        pytest.skip("the count ended before the timer")
    assert count == 2
    obj.frombytes(chain_image(1 << 19))
    alarm(0.01, raise_interrupted)
    try:
        len(obj)
    except Interrupted:
        pass
    else:
        pytest.skip("the count ended before the timer")


# --- damaged images -----------------------------------------------------


def damaged(rng, image, flips):
    image = bytearray(image)
    for _ in range(flips):
        image[rng.randrange(4, len(image))] ^= 1 << rng.randrange(8)
    return bytes(image)


@pytest.mark.parametrize("cls", GUIDELESS_CLASSES, ids=by_name)
def test_damaged_dictionaries_against_the_model(cls, rng):
    keys = sorted(random_keys(rng, 40, alphabet="abc"))
    image = build(cls, keys).tobytes()
    checked = 0
    for _ in range(300):
        data = damaged(rng, image, rng.choice([1, 2, 5, 20]))
        obj = cls().frombytes(data)
        try:
            model = dictionary_keys(data)
        except TooMany:
            continue
        except Cycle:
            with pytest.raises(zarvo.Error):
                len(obj)
            continue
        assert len(obj) == len(model)
        assert all(obj.b_has_key(k) for k in model)
        checked += 1
    assert checked > 100


LISTING_LIMIT = 20000


def rewired(rng, image):
    """image with some nodes given the children of others (their offsets
    made to reach the same block, which may close cycles) and some guide
    entries replaced by labels of the image: every rule of the completer
    (labels that lead nowhere, siblings out of order, nodes without value
    or child, paths round a cycle) gets its turn."""
    (size,) = struct.unpack_from("<I", image, 0)
    units = list(struct.unpack_from("<%dI" % size, image, 4))
    guide = bytearray(image[8 + 4 * size : 8 + 6 * size])
    nodes = [i for i, u in enumerate(units) if not u & 0x80000000 and u >> 10]
    labels = sorted({u & 0xFF for u in units if not u & 0x80000000} - {0})
    for _ in range(rng.choice([0, 1, 1, 2, 4])):
        i, j = rng.choice(nodes), rng.choice(nodes)
        base = j ^ (units[j] >> 10)
        if (i ^ base) < 1 << 21:
            units[i] = ((i ^ base) << 10) | (units[i] & 0x1FF)
    for _ in range(rng.choice([0, 1, 2, 6])):
        guide[rng.randrange(len(guide))] = rng.choice(labels + [0])
    return struct.pack("<I%dI" % size, size, *units) + struct.pack("<I", size) + bytes(guide)


@pytest.mark.parametrize("cls", COMPLETION_CLASSES + PAYLOAD_CLASSES, ids=by_name)
@pytest.mark.parametrize("source", ["flipped", "rewired"])
def test_damaged_images_count_what_is_listed(cls, source, rng):
    keys = sorted(random_keys(rng, 40, alphabet="abc"))
    image = build(cls, keys).tobytes()
    checked = 0
    for _ in range(300):
        if source == "flipped":
            data = damaged(rng, image, rng.choice([1, 2, 5, 20]))
        else:
            data = rewired(rng, image)
        try:
            obj = empty(cls).frombytes(data)
        except OSError:
            continue
        try:
            if cls in PAYLOAD_CLASSES:
                # One key per entry; the payload texts are not decoded.
                listed = sum(1 for _ in itertools.islice(obj.iterkeys(), LISTING_LIMIT))
            else:
                # The values come without decoding the keys, which may not
                # be UTF-8 any more.
                listed = sum(
                    1
                    for _ in itertools.islice(
                        zarvo.IntCompletionZARVO().frombytes(data).itervalues(), LISTING_LIMIT
                    )
                )
        except UnicodeDecodeError:
            continue
        if listed == LISTING_LIMIT:
            continue
        assert len(obj) == listed
        checked += 1
    assert checked > 100
