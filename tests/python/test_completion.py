"""CompletionZARVO: keys below a prefix, as a list and one by one, whether
there are any, and the transitions the keys use."""

import itertools

import pytest

import zarvo
from conftest import random_keys
from key_models import keys_below, probes_for

FIVE = ["a", "ab", "abc", "abd", "b"]


@pytest.fixture
def five():
    return zarvo.CompletionZARVO(FIVE)


@pytest.mark.parametrize(
    "prefix, expected",
    [
        ("", FIVE),
        ("a", ["a", "ab", "abc", "abd"]),
        ("ab", ["ab", "abc", "abd"]),
        ("abc", ["abc"]),
        ("abz", []),
        ("c", []),
        ("b", ["b"]),
        ("a\x00z", ["a", "ab", "abc", "abd"]),
        ("\x00", FIVE),
    ],
)
def test_keys_below_prefix(five, prefix, expected):
    assert five.keys(prefix) == expected
    assert list(five.iterkeys(prefix)) == expected
    assert five.has_keys_with_prefix(prefix) is bool(expected)


def test_default_and_keyword_prefix(five):
    assert five.keys() == FIVE and list(five.iterkeys()) == FIVE
    assert five.keys(prefix="ab") == ["ab", "abc", "abd"]
    assert list(five.iterkeys(prefix="abd")) == ["abd"]


def test_empty_object():
    for c in (
        zarvo.CompletionZARVO(),
        zarvo.CompletionZARVO([]),
        zarvo.CompletionZARVO.__new__(zarvo.CompletionZARVO),
    ):
        assert c.keys() == [] and list(c.iterkeys()) == []
        assert c.has_keys_with_prefix("") is False
        assert c._transitions() == []
        assert c.keys("a") == [] and "a" not in c


def test_non_ascii_keys_in_byte_order():
    c = zarvo.CompletionZARVO(["é", "e", "\u4e2d", "z"])
    assert c.keys() == ["e", "z", "é", "\u4e2d"]
    assert c.keys("é") == ["é"]
    # The first byte of é alone is no prefix of a str.
    assert c.has_keys_with_prefix("\u00c3") is False


def test_transitions_of_two_keys():
    transitions = zarvo.CompletionZARVO(["ab", "ac"])._transitions()
    assert len(transitions) == 3
    (root, a, middle), (m1, b, _), (m2, c, _) = transitions
    assert (root, a) == (0, 97) and m1 == m2 == middle
    assert (b, c) == (98, 99)


def transitions_model_check(keys, transitions):
    """The triples form a function from (source, label) to target; walking
    every key through it from the root uses every triple."""
    step = {}
    for source, label, target in transitions:
        assert 0 <= label <= 255
        assert step.setdefault((source, label), target) == target
    assert transitions == sorted(set(transitions))
    used = set()
    for key in keys:
        index = 0
        for byte in key.encode():
            target = step[(index, byte)]
            used.add((index, byte, target))
            index = target
    assert used == set(transitions)


def test_transitions_random(rng):
    keys = random_keys(rng, 300)
    transitions_model_check(keys, zarvo.CompletionZARVO(keys)._transitions())


def test_transitions_of_many_keys_are_unique(rng):
    # More transitions than the first round of de-duplication holds.
    keys = {"%x" % rng.getrandbits(36) for _ in range(3000)}
    transitions_model_check(keys, zarvo.CompletionZARVO(keys)._transitions())


def test_random_differential(rng):
    for _ in range(5):
        keys = random_keys(rng, rng.randint(1, 400))
        model = sorted(keys)
        c = zarvo.CompletionZARVO(keys)
        for p in probes_for(keys, rng, ["é", "\u4e2d", "zz"]):
            expected = keys_below(model, p)
            assert c.keys(p) == expected, p
            assert list(c.iterkeys(p)) == expected, p
            assert c.has_keys_with_prefix(p) is bool(expected), p


def test_sorted_input_and_bytes_keys():
    c = zarvo.CompletionZARVO([b"a", "b", ("c", 3)], input_is_sorted=True)
    assert c.keys() == ["a", "b", "c"]


@pytest.mark.parametrize(
    "call",
    [
        lambda c: c.keys(b"ab"),
        lambda c: c.iterkeys(b"ab"),
        lambda c: c.has_keys_with_prefix(b"ab"),
    ],
)
def test_prefix_type_checked_at_call(five, call):
    with pytest.raises(TypeError) as info:
        call(five)
    assert str(info.value) == ("Argument 'prefix' has incorrect type (expected str, got bytes)")


def test_str_subclass_prefix_refused(five):
    class S(str):
        pass

    with pytest.raises(TypeError, match="expected str, got S"):
        five.keys(S("a"))


def test_none_prefix(five):
    for call in (five.keys, five.has_keys_with_prefix):
        with pytest.raises(AttributeError) as info:
            call(None)
        assert str(info.value) == "'NoneType' object has no attribute 'encode'"
    g = five.iterkeys(None)
    with pytest.raises(AttributeError, match="'encode'"):
        next(g)
    assert list(g) == []


def test_unencodable_prefix(five):
    with pytest.raises(UnicodeEncodeError):
        five.keys("\ud800")
    with pytest.raises(UnicodeEncodeError):
        five.has_keys_with_prefix("a\udc00")
    g = five.iterkeys("\ud800")
    with pytest.raises(UnicodeEncodeError):
        next(g)


@pytest.mark.parametrize(
    "name, args, kwargs, message",
    [
        ("keys", ("a", "b"), {}, "keys() takes at most 1 positional argument (2 given)"),
        ("iterkeys", ("a", "b"), {}, "iterkeys() takes at most 1 positional argument (2 given)"),
        ("keys", (), {"key": "a"}, "keys() got an unexpected keyword argument 'key'"),
        (
            "keys",
            ("a",),
            {"prefix": "a"},
            "keys() got multiple values for keyword argument 'prefix'",
        ),
        ("iterkeys", (), {"p": ""}, "iterkeys() got an unexpected keyword argument 'p'"),
    ],
)
def test_argument_binding(five, name, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        getattr(five, name)(*args, **kwargs)
    assert str(info.value) == message


def test_has_keys_with_prefix_takes_one_positional(five):
    with pytest.raises(TypeError):
        five.has_keys_with_prefix()
    with pytest.raises(TypeError):
        five.has_keys_with_prefix(prefix="a")


def test_keys_not_valid_utf8():
    c = zarvo.CompletionZARVO([b"a", b"a\xff", b"b"])
    with pytest.raises(UnicodeDecodeError):
        c.keys()
    assert c.keys("b") == ["b"]
    g = c.iterkeys()
    assert next(g) == "a"
    with pytest.raises(UnicodeDecodeError):
        next(g)
    assert list(g) == []
    assert c.has_keys_with_prefix("a") is True


def test_rebuild_replaces_guide():
    c = zarvo.CompletionZARVO(["x", "y"])
    c.__init__(["k"])
    assert c.keys() == ["k"]
    c.__init__([])
    assert c.keys() == [] and c._transitions() == []
    assert len(c.tobytes()) == c._file_size() + 4


def test_failed_rebuild_keeps_keys():
    c = zarvo.CompletionZARVO(["x", "y"])
    with pytest.raises(zarvo.Error):
        c.__init__(["b", "a"], True)
    assert c.keys() == ["x", "y"]


def test_construction_errors_pass_through():
    with pytest.raises(ValueError, match="Negative values are not supported"):
        zarvo.CompletionZARVO([("a", -1)])
    with pytest.raises(
        TypeError, match=r"__init__\(\) takes at most 2 positional arguments \(3 given\)"
    ):
        zarvo.CompletionZARVO([], False, 3)


class LoadsOtherDictionary(zarvo.CompletionZARVO):
    """Builds its automaton from the keys, then puts another dictionary in
    place before the guide is built."""

    other = None

    def _build_from_iterable(self, iterable):
        zarvo.ZARVO._build_from_iterable(self, iterable)
        if self.other is not None:
            zarvo.ZARVO.frombytes(self, self.other)


@pytest.mark.parametrize(
    "other",
    [
        zarvo.ZARVO(["q", "r"]).tobytes(),
        b"\0\0\0\0",  # a dictionary without units
    ],
    ids=["other keys", "no units"],
)
def test_guide_error_when_dictionary_does_not_match_automaton(other):
    c = LoadsOtherDictionary(["k"])
    guide_image = c.tobytes()[c._file_size() :]
    LoadsOtherDictionary.other = other
    try:
        with pytest.raises(zarvo.Error) as info:
            c.__init__(["a", "b", "c"])
    finally:
        LoadsOtherDictionary.other = None
    assert str(info.value) == "Error building completion information"
    # The new dictionary is in place, the previous guide unchanged.
    assert c.tobytes() == other + guide_image
    list(c.iterkeys()), c.keys(), c._transitions()


def test_init_goes_through_the_method_resolution_order():
    calls = []

    class Recorder(zarvo.ZARVO):
        def __init__(self, arg=None, input_is_sorted=False):
            calls.append((arg, input_is_sorted))
            super().__init__(arg, input_is_sorted)

    class C(zarvo.CompletionZARVO, Recorder):
        pass

    c = C(["b", "a"])
    assert calls == [(["b", "a"], False)] and c.keys() == ["a", "b"]


def test_generator_names_and_laziness(five):
    g = five.iterkeys("a")
    assert g.__name__ == "iterkeys"
    assert g.__qualname__ == "CompletionZARVO.iterkeys"
    import collections.abc

    assert isinstance(g, collections.abc.Generator)
    assert next(g) == "a"
    assert list(itertools.islice(g, 2)) == ["ab", "abc"]
    assert g.send(None) == "abd"
    with pytest.raises(StopIteration):
        next(g)


def test_generator_keeps_object_alive():
    import gc
    import weakref

    class C(zarvo.CompletionZARVO):
        pass

    c = C(["a", "b"])
    ref = weakref.ref(c)
    g = c.iterkeys()
    del c
    gc.collect()
    assert ref() is not None
    assert list(g) == ["a", "b"]
    assert ref() is None


def test_long_keys():
    keys = ["x" * n for n in range(1, 3000, 7)]
    c = zarvo.CompletionZARVO(keys)
    assert c.keys() == keys
    assert list(c.iterkeys("x" * 1000)) == [k for k in keys if len(k) >= 1000]


@pytest.mark.parametrize(
    "sizes",
    [
        [1] * 5000,  # many entries in one block after another
        [700, 1400, 2100, 2050, 3000],  # entries as long as the first blocks
        [(1 << 20) + 10, 5, 7],  # an entry longer than the longest block
    ],
)
def test_lists_of_every_length_of_keys(sizes, rng):
    # The list methods gather their keys before they make the list: keys
    # of any length, in any number, come back whole and in order.
    keys = sorted({"%05d" % i + rng.choice("ab\u00e9") * n for i, n in enumerate(sizes)})
    o = zarvo.IntCompletionZARVO({k: len(k) for k in keys})
    assert o.keys() == keys
    assert o.items() == [(k, len(k)) for k in keys]
    b = zarvo.BytesZARVO([(k, k[-3:].encode()) for k in keys])
    assert b.items() == [(k, k[-3:].encode()) for k in keys]
    assert b.keys() == keys


def test_cycle_through_generator_is_collected():
    import gc
    import weakref

    class C(zarvo.IntCompletionZARVO):
        pass

    c = C({"a": 1})
    c.keys_gen = c.iterkeys()
    c.items_gen = c.iteritems("a")
    ref = weakref.ref(c)
    del c
    gc.collect()
    assert ref() is None


def _keys_with_one_char_at_each_position(char):
    # Lengths around the 8-byte words that ASCII is recognised by.
    return ["k" * length for length in range(1, 20)] + [
        "k" * position + char + "k" * (length - position - 1)
        for length in range(1, 20)
        for position in range(length)
    ]


@pytest.mark.parametrize("char", ["\x7f", "\u00e9", "\U0001f600"])
def test_keys_of_every_length_and_char_position(char):
    keys = sorted(_keys_with_one_char_at_each_position(char), key=lambda k: k.encode())
    c = zarvo.CompletionZARVO(keys)
    assert c.keys() == list(c.iterkeys()) == keys
    ic = zarvo.IntCompletionZARVO(zip(keys, range(len(keys))))
    assert ic.items() == list(zip(keys, range(len(keys))))
    b = zarvo.BytesZARVO([(k, b"v") for k in keys])
    assert b.keys() == keys and [k for k, _ in b.items()] == keys


def test_invalid_utf8_in_every_word_position():
    for length in range(2, 20):
        for position in range(length):
            raw = bytearray(b"k" * length)
            raw[position] = 0xFF
            c = zarvo.CompletionZARVO([bytes(raw)])
            with pytest.raises(UnicodeDecodeError):
                c.keys()
