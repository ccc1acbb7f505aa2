"""Python code that reloads the object while a list-returning walk runs: a
finalizer that the garbage collector calls while the results are allocated,
and the struct of a RecordZARVO unpacking them. Every list must come whole
from the old contents or whole from the new ones, never from both and never
from neither."""

import gc
import itertools
import random
import struct
import threading
import time

import pytest

import zarvo
from key_models import items_below, keys_below, similar_keys_model
from zarvo_classes import by_name

DIGITS = zarvo.ZARVO.compile_replaces({str(d): str((d + 1) % 10) for d in range(10)})


# Binary strings after "s", whose variants the similar-key searches find.
BINARY = ["s" + "".join(bits) for bits in itertools.product("01", repeat=8)]


# "k0004" is stored in both, with two payloads in the payload classes.
def old_keys():
    return ["k%04d" % i for i in range(0, 1600, 2)] + ["k", "k0", "k00", "\u00e9t\u00e9"] + BINARY


def new_keys():
    # Overlapping the old keys, so that positions of the old contents lead
    # somewhere in the new ones.
    return (
        ["k%04d" % i for i in range(1, 2400, 3)]
        + ["k0", "k000", "\u4e2d"]
        + [k for k in BINARY if k.count("1") % 2 == 0]
    )


def build(cls, keys, generation):
    """An object of cls holding keys; values and payloads tell the
    contents apart."""
    if cls is zarvo.RecordZARVO:
        return cls(
            "<HH",
            [(k, (i, generation)) for i, k in enumerate(keys)]
            + [(k, (i + 1, generation)) for i, k in enumerate(keys[:40])],
        )
    if cls is zarvo.BytesZARVO:
        return cls(
            [(k, b"%d:%d" % (generation, i)) for i, k in enumerate(keys)]
            + [(k, b"%d-%d" % (generation, i)) for i, k in enumerate(keys[:40])]
        )
    if cls in (zarvo.IntZARVO, zarvo.IntCompletionZARVO):
        return cls({k: 10000 * generation + i for i, k in enumerate(keys)})
    return cls(keys)


# (class, walk): every list-returning walk, with arguments that give long
# lists where the method can.
WALKS = [
    (zarvo.ZARVO, lambda o: o.prefixes("k0000")),
    (zarvo.ZARVO, lambda o: o.b_prefixes(b"k0000")),
    (zarvo.ZARVO, lambda o: o.similar_keys("s00000000", DIGITS)),
    (zarvo.CompletionZARVO, lambda o: o.keys()),
    (zarvo.CompletionZARVO, lambda o: o.keys("k1")),
    (zarvo.CompletionZARVO, lambda o: o._transitions()),
    (zarvo.IntCompletionZARVO, lambda o: o.items()),
    (zarvo.IntCompletionZARVO, lambda o: o.items("k0")),
    (zarvo.IntCompletionZARVO, lambda o: o.keys()),
    (zarvo.IntCompletionZARVO, lambda o: o.prefixes("k0000")),
    (zarvo.IntCompletionZARVO, lambda o: o.similar_keys("s00000000", DIGITS)),
    (zarvo.BytesZARVO, lambda o: o.items()),
    (zarvo.BytesZARVO, lambda o: o.keys()),
    (zarvo.BytesZARVO, lambda o: o.get("k0004")),
    (zarvo.BytesZARVO, lambda o: o["k0004"]),
    (zarvo.BytesZARVO, lambda o: o.b_get_value(b"k0004")),
    (zarvo.BytesZARVO, lambda o: o.prefixes("k0000")),
    (zarvo.BytesZARVO, lambda o: o.similar_keys("s00000000", DIGITS)),
    (zarvo.BytesZARVO, lambda o: o.similar_items("s00000000", DIGITS)),
    (zarvo.BytesZARVO, lambda o: o.similar_item_values("s00000000", DIGITS)),
    (zarvo.RecordZARVO, lambda o: o.items()),
    (zarvo.RecordZARVO, lambda o: o.keys("k1")),
    (zarvo.RecordZARVO, lambda o: o.get("k0004")),
    (zarvo.RecordZARVO, lambda o: o["k0004"]),
    (zarvo.RecordZARVO, lambda o: o.b_get_value(b"k0004")),
    (zarvo.RecordZARVO, lambda o: o.similar_items("s00000000", DIGITS)),
    (zarvo.RecordZARVO, lambda o: o.similar_item_values("s00000000", DIGITS)),
    (zarvo.IntCompletionZARVO, lambda o: o.values()),
    (zarvo.BytesZARVO, lambda o: o.values()),
    (zarvo.RecordZARVO, lambda o: o.values("k1")),
]
WALK_IDS = ["%s-%d" % (cls.__name__, i) for i, (cls, _) in enumerate(WALKS)]


def expected_answers(cls, walk):
    return (walk(build(cls, old_keys(), 1)), walk(build(cls, new_keys(), 2)))


def assert_one_contents(result, answers):
    old, new = answers
    assert old != new, "the walk cannot tell the contents apart"
    assert result in (old, new), "a list mixing or inventing contents"


@pytest.fixture
def low_threshold():
    thresholds = gc.get_threshold()
    # Every generation collected after a few dozen allocations, so that
    # the cycle below is found wherever it lies.
    gc.set_threshold(20, 1, 1)
    try:
        yield
    finally:
        gc.set_threshold(*thresholds)


def reload_in_finalizer(obj, image):
    """Leaves a reference cycle whose finalizer loads image into obj at the
    next collection; the returned list notes that it ran."""
    ran = []

    class Reloader:
        def __del__(self):
            ran.append(True)
            obj.frombytes(image)

    gc.collect()
    reloader = Reloader()
    reloader.cycle = reloader
    del reloader
    return ran


@pytest.mark.parametrize("cls, walk", WALKS, ids=WALK_IDS)
def test_finalizer_reloads_during_the_walk(cls, walk, low_threshold):
    answers = expected_answers(cls, walk)
    obj = build(cls, old_keys(), 1)
    ran = reload_in_finalizer(obj, build(cls, new_keys(), 2).tobytes())
    result = walk(obj)
    gc.collect()
    assert ran == [True]
    assert_one_contents(result, answers)


@pytest.mark.parametrize(
    "cls", [zarvo.IntCompletionZARVO, zarvo.BytesZARVO, zarvo.RecordZARVO], ids=by_name
)
def test_items_report_what_was_stored_when_the_collector_reloads(cls, low_threshold):
    # The case that once gave pairs stored in neither contents: the
    # collector runs while the pairs are allocated.
    obj = build(cls, old_keys(), 1)
    old, new = obj.items(), build(cls, new_keys(), 2).items()
    ran = reload_in_finalizer(obj, build(cls, new_keys(), 2).tobytes())
    result = obj.items()
    assert ran == [True], "the collector did not run during items()"
    assert result == old
    assert obj.items() == new


class ReloadingStruct(struct.Struct):
    """A record struct whose unpack reloads the object on one call."""

    target = None
    image = None
    at_call = 0
    calls = 0

    def unpack(self, data):
        cls = type(self)
        cls.calls += 1
        if cls.calls == cls.at_call:
            cls.target.frombytes(cls.image)
        return super().unpack(data)


RECORD_WALKS = [
    lambda o: o.items(),
    lambda o: o.items("k1"),
    lambda o: o.get("k0004"),
    lambda o: o.similar_items("s00000000", DIGITS),
    lambda o: o.similar_item_values("s00000000", DIGITS),
]


@pytest.mark.parametrize("at_call", [1, 2])
@pytest.mark.parametrize(
    "walk",
    RECORD_WALKS,
    ids=["items", "items(prefix)", "get", "similar_items", "similar_item_values"],
)
def test_record_struct_reloads_while_unpacking(walk, at_call, monkeypatch):
    answers = expected_answers(zarvo.RecordZARVO, walk)
    monkeypatch.setattr(struct, "Struct", ReloadingStruct)
    obj = build(zarvo.RecordZARVO, old_keys(), 1)
    image = build(zarvo.RecordZARVO, new_keys(), 2).tobytes()
    monkeypatch.setattr(ReloadingStruct, "target", obj)
    monkeypatch.setattr(ReloadingStruct, "image", image)
    monkeypatch.setattr(ReloadingStruct, "calls", 0)
    monkeypatch.setattr(ReloadingStruct, "at_call", at_call)
    result = walk(obj)
    assert ReloadingStruct.calls >= at_call
    # Unpacking begins once the walk has gathered the old contents.
    assert result == answers[0]


class YieldingStruct(struct.Struct):
    """A record struct whose unpack lets other threads run."""

    def unpack(self, data):
        time.sleep(0)
        return super().unpack(data)


@pytest.mark.parametrize(
    "walk",
    RECORD_WALKS,
    ids=["items", "items(prefix)", "get", "similar_items", "similar_item_values"],
)
def test_thread_reloads_while_records_unpack(walk, monkeypatch):
    answers = expected_answers(zarvo.RecordZARVO, walk)
    monkeypatch.setattr(struct, "Struct", YieldingStruct)
    obj = build(zarvo.RecordZARVO, old_keys(), 1)
    images = [
        build(zarvo.RecordZARVO, keys, generation).tobytes()
        for generation, keys in ((2, new_keys()), (1, old_keys()))
    ]
    stop = threading.Event()
    reloads = []

    def reloader():
        while not stop.is_set():
            obj.frombytes(images[len(reloads) % 2])
            reloads.append(True)
            time.sleep(0)

    thread = threading.Thread(target=reloader)
    thread.start()
    try:
        results = [walk(obj) for _ in range(6)]
    finally:
        stop.set()
        thread.join(30)
    assert reloads, "the reloading thread never ran"
    for result in results:
        assert_one_contents(result, answers)


def random_contents(rng):
    return sorted(
        {
            "".join(rng.choice("ab\u00e9c") for _ in range(rng.randint(1, 5)))
            for _ in range(rng.randint(1, 150))
        }
    )


MAPPING = {"a": "b", "b": "a", "\u00e9": "e"}
TABLE = zarvo.ZARVO.compile_replaces(MAPPING)


def model_answer(values, method, argument):
    """What a plain dict model answers for one walk."""
    if method == "items":
        return items_below(values, argument)
    if method == "keys":
        return keys_below(sorted(values), argument)
    if method == "prefixes":
        return [argument[:n] for n in range(1, len(argument) + 1) if argument[:n] in values]
    return similar_keys_model(set(values), argument, MAPPING)


@pytest.mark.parametrize("seed", range(6))
def test_random_reloads_against_a_model(seed, low_threshold):
    rng = random.Random(seed)
    for _ in range(40):
        old, new = random_contents(rng), random_contents(rng)
        old_values = {k: i for i, k in enumerate(old)}
        new_values = {k: 1000 + i for i, k in enumerate(new)}
        method = rng.choice(["items", "keys", "prefixes", "similar_keys"])
        if method in ("items", "keys"):
            argument = rng.choice(["", "a", "b", "ab", "\u00e9", "c\x00a"])
        else:
            argument = rng.choice(old + new) + rng.choice(["", "a"])
        call = (
            (lambda o: getattr(o, method)(argument, TABLE))
            if method == "similar_keys"
            else (lambda o: getattr(o, method)(argument))
        )
        obj = zarvo.IntCompletionZARVO(old_values)
        ran = reload_in_finalizer(obj, zarvo.IntCompletionZARVO(new_values).tobytes())
        result = call(obj)
        gc.collect()
        assert ran == [True]
        assert result in (
            model_answer(old_values, method, argument),
            model_answer(new_values, method, argument),
        ), (method, argument)
