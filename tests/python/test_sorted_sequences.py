"""ZARVO(list or tuple, input_is_sorted=True): the keys go to the builder in
batches, yet the images, the errors and the item they name are those of the
item-by-item build over any other iterable."""

import random
import threading

import pytest

import zarvo

# More than one batch of keys, so that batch edges are crossed.
BATCH = 1 << 16

ALPHABETS = {
    "ascii": "abc/-_x",
    "latin1": "ab\xe9\xff",
    "bmp": "a\u0101\u4e2d\uffff",
    "astral": "a\U0001f600\U00010000\U0010ffff",
    "mixed": "az\xe9\u4e2d\U0001f600",
}


def random_keys(rng, alphabet, count):
    keys = ["".join(rng.choice(alphabet) for _ in range(rng.randint(1, 9))) for _ in range(count)]
    # Duplicates, side by side once sorted.
    return keys + rng.sample(keys, count // 10)


def image(cls, keys, **kwargs):
    return cls(keys, **kwargs).tobytes()


def one_at_a_time(cls, items):
    # Any iterable that is not an exact list or tuple takes the item-by-item
    # loop.
    return image(cls, iter(items), input_is_sorted=True)


class Str(str):
    pass


class Pair(tuple):
    pass


@pytest.mark.parametrize("cls", [zarvo.ZARVO, zarvo.CompletionZARVO])
@pytest.mark.parametrize("alphabet", sorted(ALPHABETS))
@pytest.mark.parametrize("container", [list, tuple])
def test_images_match_unsorted_and_item_by_item_builds(rng, cls, alphabet, container):
    for count in (1, 7, 300, 3000):
        keys = random_keys(rng, ALPHABETS[alphabet], count)
        ordered = sorted(keys)
        built = image(cls, container(ordered), input_is_sorted=True)
        assert built == image(cls, keys) == one_at_a_time(cls, ordered)
        assert built == image(cls, container(k.encode() for k in ordered), input_is_sorted=True)


def test_pairs_and_items_read_by_the_interpreter_mixed_in(rng):
    keys = sorted(set(random_keys(rng, ALPHABETS["mixed"], 3 * BATCH)))
    items = []
    model = {}
    for i, key in enumerate(keys):
        kind = rng.randrange(12)
        # The batch takes str, bytes and exact pairs of an exact int; the
        # others (a str subclass, a tuple subclass, a bool or float value)
        # go through the interpreter between two batches.
        item, value = (
            ((key, i), i)
            if kind == 0
            else ([key.encode(), i], i)
            if kind == 1
            else (Str(key), 0)
            if kind == 2
            else (Pair((key, True)), 1)
            if kind == 3
            else ((key, 2**31 - 1), 2**31 - 1)
            if kind == 4
            else ((key, i + 0.5), i)
            if kind == 5
            else (key, 0)
        )
        items.append(item)
        model[key] = value
    for cls in (zarvo.ZARVO, zarvo.IntZARVO):
        assert image(cls, items, input_is_sorted=True) == one_at_a_time(cls, items)
    assert dict(zarvo.IntCompletionZARVO(items, input_is_sorted=True).items()) == model


class LoggedIndex:
    """A value the interpreter converts by calling Python code."""

    def __init__(self, log, value):
        self.log = log
        self.value = value

    def __index__(self):
        self.log.append(self.value)
        return self.value


# (items, exception, message). Placed after a prefix of good keys: none, a
# few, and more than a batch.
BAD_ITEMS = [
    (["b", "a"], zarvo.Error, "Can't insert key b'a' (with value 0)"),
    (["b", "b", ("a", 3)], zarvo.Error, "Can't insert key b'a' (with value 3)"),
    (["b", ""], zarvo.Error, "Can't insert key b'' (with value 0)"),
    ([""], zarvo.Error, "Can't insert key b'' (with value 0)"),
    (["b", "c\x00"], zarvo.Error, "Can't insert key b'c\\x00' (with value 0)"),
    (["b", 5], TypeError, "Expected bytes, got int"),
    (["b", None], TypeError, "expected bytes, NoneType found"),
    (["b", bytearray(b"c")], TypeError, "Expected bytes, got bytearray"),
    (["b", ("c", -1)], ValueError, "Negative values are not supported"),
    (["b", ("c", 2**31)], OverflowError, None),
    (["b", ("c", "1")], TypeError, None),
    (["b", ("c",)], ValueError, "need more than 1 value to unpack"),
    (["b", ["c", 1, 2]], ValueError, "too many values to unpack (expected 2)"),
    (["b", ("c", 1, 2)], ValueError, "too many values to unpack (expected 2)"),
    (["b", "c\udc80"], UnicodeEncodeError, None),
    (["b", (5, 1)], TypeError, "Expected bytes, got int"),
    # The first fault wins, whatever the later ones are.
    (["c", "b", 5], zarvo.Error, "Can't insert key b'b' (with value 0)"),
    (["c", 5, "b"], TypeError, "Expected bytes, got int"),
    (["c", "", None], zarvo.Error, "Can't insert key b'' (with value 0)"),
]


@pytest.mark.parametrize("good", [0, 5, BATCH + 3])
@pytest.mark.parametrize("container", [list, tuple])
@pytest.mark.parametrize("tail, error, message", BAD_ITEMS)
def test_errors_are_those_of_the_item_by_item_build(good, container, tail, error, message):
    items = [f"a{i:07d}" for i in range(good)] + tail
    with pytest.raises(error) as fast:
        zarvo.ZARVO(container(items), input_is_sorted=True)
    with pytest.raises(error) as slow:
        zarvo.ZARVO(iter(items), input_is_sorted=True)
    assert str(fast.value) == str(slow.value)
    if message is not None:
        assert str(fast.value) == message


@pytest.mark.parametrize("good", [0, BATCH + 3])
def test_items_after_a_refused_key_are_not_read(good):
    log = []
    items = [f"a{i:07d}" for i in range(good)]
    items += [("b", LoggedIndex(log, 1)), "a", ("c", LoggedIndex(log, 2))]
    with pytest.raises(zarvo.Error, match="Can't insert key b'a'"):
        zarvo.ZARVO(items, input_is_sorted=True)
    assert log == [1]


def test_failed_rebuild_keeps_the_old_contents():
    z = zarvo.CompletionZARVO(["old"])
    with pytest.raises(zarvo.Error):
        z.__init__([f"k{i:06d}" for i in range(BATCH + 10)] + ["a"], input_is_sorted=True)
    assert "old" in z and z.keys() == ["old"]


@pytest.mark.parametrize("base", [zarvo.ZARVO, zarvo.CompletionZARVO, zarvo.IntZARVO])
@pytest.mark.parametrize("container", [list, tuple])
def test_override_of_build_from_iterable_gets_the_sequence_itself(base, container):
    seen = []

    class Logged(base):
        def _build_from_iterable(self, iterable):
            seen.append(iterable)
            return super()._build_from_iterable(iterable)

    keys = container(["a", "b"])
    z = Logged(keys, input_is_sorted=True)
    assert "b" in z
    # IntZARVO hands on a sequence of its own making.
    assert seen == [keys] if base is not zarvo.IntZARVO else len(seen) == 1


def test_subclass_without_override_builds_the_same_image(rng):
    class Plain(zarvo.CompletionZARVO):
        pass

    keys = sorted(set(random_keys(rng, ALPHABETS["mixed"], 2000)))
    assert image(Plain, keys, input_is_sorted=True) == image(zarvo.CompletionZARVO, keys)


def test_list_changed_by_another_thread_during_the_build():
    # The list is read anew after every batch, as its iterator reads it; the
    # build ends with keys of the list or with an error, never a crash.
    keys = [f"k{i:08d}" for i in range(4 * BATCH)]
    stop = threading.Event()
    rng = random.Random(7)

    def churn():
        while not stop.is_set():
            if len(keys) > BATCH and rng.random() < 0.5:
                del keys[rng.randrange(len(keys)) :]
            else:
                keys.append("zz")

    churner = threading.Thread(target=churn)
    churner.start()
    try:
        for _ in range(3):
            try:
                z = zarvo.ZARVO(keys, input_is_sorted=True)
            except zarvo.Error:
                continue
            assert "k00000000" in z
    finally:
        stop.set()
        churner.join()


@pytest.mark.parametrize("alphabet", ["\x00ab", "a\xe9", "ab"])
@pytest.mark.parametrize("prefix", ["", "p" * 7, "/shop/category/" * 3])
def test_native_sort_orders_as_the_interpreter(rng, alphabet, prefix):
    # An override receives the list the native sort made: keys (or pairs)
    # sharing long prefixes, ending inside and across eight-byte words,
    # zero bytes among them, the same key with several values.
    got = []

    class Sorted(zarvo.ZARVO):
        def _build_from_iterable(self, iterable):
            got.append(iterable)

    for count in (5, 40, 3000):
        keys = [
            prefix[: rng.randrange(len(prefix) + 1)]
            + "".join(rng.choice(alphabet) for _ in range(rng.randrange(20)))
            for _ in range(count)
        ]
        pairs = [(k, rng.randrange(3)) for k in keys]
        Sorted(keys)
        Sorted(pairs)
        assert got == [
            sorted(k.encode() for k in keys),
            sorted(pairs, key=lambda p: (p[0].encode(), p[1])),
        ]
        got.clear()


@pytest.mark.parametrize("prefix", ["/shop/", "https://www."])
def test_native_sort_on_several_threads_orders_as_the_interpreter(rng, prefix):
    # Enough keys to be split by their first eight bytes into ranges sorted
    # side by side; with a longer common prefix, into one.
    got = []

    class Sorted(zarvo.ZARVO):
        def _build_from_iterable(self, iterable):
            got.append(iterable)

    keys = [f"{prefix}{rng.randrange(50)}/{rng.randrange(10**6)}" for _ in range(300_000)]
    Sorted(keys)
    assert got == [sorted(k.encode() for k in keys)]


@pytest.mark.parametrize("sorted_input", [list, iter])
def test_build_from_iterable_is_looked_up_once(sorted_input):
    looked_up = []

    class Counting(zarvo.ZARVO):
        def __getattribute__(self, name):
            looked_up.append(name)
            return super().__getattribute__(name)

        def _build_from_iterable(self, iterable):
            return super()._build_from_iterable(iterable)

    z = Counting(sorted_input(["a", "b"]), input_is_sorted=True)
    assert looked_up.count("_build_from_iterable") == 1
    assert "b" in z
