"""Scanning a text for the stored keys: matches/itermatches against the
model of every slice that is a key, tokenize/itertokenize against the
longest-key tokenizer, on every class; reloads while a scan runs; and the
matches of pyahocorasick's iter on the same keys and texts."""

import gc
import itertools
import signal
import struct

import pytest

import zarvo
import zarvo_classes
from test_reload_during_walks import low_threshold  # noqa: F401 - a fixture
from zarvo_classes import ALL_CLASSES, by_name, empty

ALPHABET = "ab\u00e9\u4e2d\U0001f600"
# Texts hold characters no key has, the payload separator and U+0000 too.
TEXT_ALPHABET = ALPHABET + " \x00\x01z"


def matches_model(obj, text):
    return [
        (i, j, text[i:j])
        for i in range(len(text))
        for j in range(i + 1, len(text) + 1)
        if text[i:j] in obj
    ]


def tokens_model(obj, text):
    tokens = []
    i = 0
    while i < len(text):
        ends = [j for j in range(i + 1, len(text) + 1) if text[i:j] in obj]
        j = ends[-1] if ends else i + 1
        tokens.append(text[i:j])
        i = j
    return tokens


def build(cls, keys):
    """An object of cls holding keys; the payload classes hold two payloads
    for some keys, which still occur once."""
    keys = sorted(keys)
    return zarvo_classes.build(cls, keys, doubled=keys[::3])


def random_string(rng, alphabet, low, high):
    return "".join(rng.choice(alphabet) for _ in range(rng.randint(low, high)))


def scan_all(obj, text):
    return {
        "matches": obj.matches(text),
        "itermatches": list(obj.itermatches(text)),
        "tokenize": obj.tokenize(text),
        "itertokenize": list(obj.itertokenize(text)),
    }


@pytest.mark.parametrize("cls", ALL_CLASSES, ids=by_name)
def test_random_differential(cls, rng):
    for _ in range(40):
        keys = {random_string(rng, ALPHABET, 1, 4) for _ in range(rng.randint(1, 25))}
        obj = build(cls, keys)
        text = random_string(rng, TEXT_ALPHABET, 0, 30)
        matches = matches_model(obj, text)
        tokens = tokens_model(obj, text)
        assert scan_all(obj, text) == {
            "matches": matches,
            "itermatches": matches,
            "tokenize": tokens,
            "itertokenize": tokens,
        }
        assert "".join(tokens) == text


# (keys, text, matches, tokens)
EXAMPLES = [
    (["a"], "", [], []),
    (
        ["a", "ab", "abc", "b", "bc", "c"],
        "abc",
        [(0, 1, "a"), (0, 2, "ab"), (0, 3, "abc"), (1, 2, "b"), (1, 3, "bc"), (2, 3, "c")],
        ["abc"],
    ),
    (["aa"], "aaaa", [(0, 2, "aa"), (1, 3, "aa"), (2, 4, "aa")], ["aa", "aa"]),
    (
        ["new", "new york", "york"],
        "new york, new yorker",
        [
            (0, 3, "new"),
            (0, 8, "new york"),
            (4, 8, "york"),
            (10, 13, "new"),
            (10, 18, "new york"),
            (14, 18, "york"),
        ],
        ["new york", ",", " ", "new york", "e", "r"],
    ),
    # Positions count characters of every width.
    (
        ["\u00e9t\u00e9", "\u4e2d", "\U0001f600!"],
        "\U0001f600! \u00e9t\u00e9\u4e2d",
        [(0, 2, "\U0001f600!"), (3, 6, "\u00e9t\u00e9"), (6, 7, "\u4e2d")],
        ["\U0001f600!", " ", "\u00e9t\u00e9", "\u4e2d"],
    ),
    (["b"], "a\x00b", [(2, 3, "b")], ["a", "\x00", "b"]),
]


@pytest.mark.parametrize("cls", ALL_CLASSES, ids=by_name)
@pytest.mark.parametrize("keys, text, matches, tokens", EXAMPLES)
def test_examples(cls, keys, text, matches, tokens):
    assert scan_all(build(cls, keys), text) == {
        "matches": matches,
        "itermatches": matches,
        "tokenize": tokens,
        "itertokenize": tokens,
    }


@pytest.mark.parametrize("cls", ALL_CLASSES, ids=by_name)
def test_empty_object(cls):
    obj = empty(cls)
    assert scan_all(obj, "ab\u00e9") == {
        "matches": [],
        "itermatches": [],
        "tokenize": ["a", "b", "\u00e9"],
        "itertokenize": ["a", "b", "\u00e9"],
    }


def image_with_empty_key():
    """A ZARVO image holding "a", "b" and the empty key, which no
    constructor stores: the root gets a leaf."""
    data = bytearray(zarvo.ZARVO(["a", "b"]).tobytes())
    (root,) = struct.unpack_from("<I", data, 4)
    leaf = root >> 10  # the root's offset: its leaf is unit 0 ^ offset
    struct.pack_into("<I", data, 4, root | 0x100)
    struct.pack_into("<I", data, 4 + 4 * leaf, 0x80000000)
    return bytes(data)


def test_empty_key_never_occurs():
    with pytest.raises(zarvo.Error):
        zarvo.ZARVO([""])
    obj = zarvo.ZARVO().frombytes(image_with_empty_key())
    assert "" in obj and "a" in obj
    assert scan_all(obj, "xab") == {
        "matches": [(1, 2, "a"), (2, 3, "b")],
        "itermatches": [(1, 2, "a"), (2, 3, "b")],
        "tokenize": ["x", "a", "b"],
        "itertokenize": ["x", "a", "b"],
    }
    assert obj.matches("") == obj.tokenize("") == []


def test_keys_are_slices_of_the_text():
    obj = zarvo.ZARVO(["ab", "b"])
    text = "xab" * 3
    for start, end, key in obj.matches(text):
        assert key == text[start:end] and type(key) is str
    # The whole text is returned as it is.
    assert obj.matches("ab")[0][2] == "ab"


class Text(str):
    pass


@pytest.mark.parametrize("method", ["matches", "itermatches", "tokenize", "itertokenize"])
@pytest.mark.parametrize(
    "argument, type_name",
    [(None, "NoneType"), (b"ab", "bytes"), (1, "int"), (["ab"], "list"), (Text("ab"), "Text")],
)
def test_text_of_another_type(method, argument, type_name):
    obj = zarvo.ZARVO(["ab"])
    with pytest.raises(TypeError) as error:
        getattr(obj, method)(argument)
    assert str(error.value) == (
        f"Argument 'text' has incorrect type (expected str, got {type_name})"
    )


@pytest.mark.parametrize("method", ["matches", "itermatches", "tokenize", "itertokenize"])
def test_argument_count(method):
    obj = zarvo.ZARVO(["ab"])
    with pytest.raises(TypeError):
        getattr(obj, method)()
    with pytest.raises(TypeError):
        getattr(obj, method)("a", "b")


@pytest.mark.parametrize(
    "scan",
    [
        lambda o, t: o.matches(t),
        lambda o, t: next(o.itermatches(t)),
        lambda o, t: o.tokenize(t),
        lambda o, t: next(o.itertokenize(t)),
    ],
)
def test_unencodable_text_raises_as_prefixes_does(scan):
    obj = zarvo.ZARVO(["a"])
    with pytest.raises(UnicodeEncodeError) as expected:
        obj.prefixes("a\udc80")
    with pytest.raises(UnicodeEncodeError) as error:
        scan(obj, "a\udc80")
    assert str(error.value) == str(expected.value)


# --- reloads --------------------------------------------------------------

OLD = ["a", "ab", "abc", "b", "c", "ca"]
NEW = ["ab", "abcab", "b", "bca", "x"]
TEXT = "abcabcab"


def test_itermatches_goes_on_in_the_new_contents():
    obj = zarvo.ZARVO(OLD)
    g = obj.itermatches(TEXT)
    head = list(itertools.islice(g, 2))
    assert head == [(0, 1, "a"), (0, 2, "ab")]
    obj.__init__(NEW)
    # The walk at 0 goes on after "ab" in the new keys.
    assert list(g) == [m for m in matches_model(obj, TEXT) if m[:2] > (0, 2)]


def test_itertokenize_cuts_the_rest_with_the_new_contents():
    obj = zarvo.ZARVO(OLD)
    g = obj.itertokenize(TEXT)
    assert next(g) == "abc"
    obj.frombytes(zarvo.ZARVO(NEW).tobytes())
    assert list(g) == tokens_model(obj, TEXT[3:])


def test_generators_not_started_read_the_new_contents():
    obj = zarvo.ZARVO(OLD)
    matches, tokens = obj.itermatches(TEXT), obj.itertokenize(TEXT)
    obj.__init__(NEW)
    assert list(matches) == matches_model(obj, TEXT)
    assert list(tokens) == tokens_model(obj, TEXT)


@pytest.mark.parametrize("cls", ALL_CLASSES, ids=by_name)
def test_reload_between_every_step(cls, rng):
    for _ in range(10):
        contents = [{random_string(rng, "abc", 1, 3) for _ in range(12)}]
        obj = build(cls, contents[0])
        text = random_string(rng, "abcd", 0, 20)
        seen = []
        consumed = 0
        tokens = obj.itertokenize(text)
        for match in obj.itermatches(text):
            seen.append(match)
            assert match[2] in build(cls, contents[-1])
            contents.append({random_string(rng, "abc", 1, 3) for _ in range(12)})
            obj.frombytes(build(cls, contents[-1]).tobytes())
            token = next(tokens, None)
            if token is not None:
                assert text.startswith(token, consumed)
                consumed += len(token)
        assert seen == sorted(set(seen))
        assert all(text[s:e] == k for s, e, k in seen)


# The tuples of matches() are what the collector counts; tokenize() makes
# only strs and is reloaded from signal handlers below.
@pytest.mark.usefixtures("low_threshold")
@pytest.mark.parametrize("cls", ALL_CLASSES, ids=by_name)
def test_finalizer_reloads_while_the_list_is_made(cls):
    text = "abcab " * 600
    old, new = build(cls, OLD), build(cls, NEW)
    answers = (old.matches(text), new.matches(text))
    assert answers[0] != answers[1]
    for _ in range(5):
        obj = build(cls, OLD)
        ran = []

        class Reloader:
            def __del__(self):
                ran.append(True)
                obj.frombytes(new.tobytes())

        gc.collect()
        reloader = Reloader()
        reloader.cycle = reloader
        del reloader
        result = obj.matches(text)
        assert ran
        assert result in answers


# A key the walk follows far at every start of a text of "a"s without ever
# ending: quadratic work, which only a signal can end.
LONG_WALK_KEY = "a" * 3000 + "b"


@pytest.fixture
def alarm():
    """Runs handler once, a moment after the test starts."""
    installed = []

    def arm(handler, delay=0.05):
        previous = signal.signal(signal.SIGALRM, handler)
        installed.append(previous)
        signal.setitimer(signal.ITIMER_REAL, delay)

    yield arm
    signal.setitimer(signal.ITIMER_REAL, 0)
    if installed:
        signal.signal(signal.SIGALRM, installed[0])


SCANS = [
    lambda o, t: o.matches(t),
    lambda o, t: list(o.itermatches(t)),
    lambda o, t: o.tokenize(t),
    lambda o, t: list(o.itertokenize(t)),
]


@pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="no interval timer")
@pytest.mark.parametrize("scan", SCANS)
def test_signal_ends_a_long_scan(scan, alarm):
    obj = zarvo.ZARVO([LONG_WALK_KEY, "a"])

    def interrupt(signum, frame):
        raise KeyboardInterrupt

    alarm(interrupt)
    with pytest.raises(KeyboardInterrupt):
        scan(obj, "a" * 1_000_000)


@pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="no interval timer")
@pytest.mark.parametrize("method", ["matches", "tokenize"])
def test_signal_handler_reload_begins_the_list_anew(method, alarm):
    obj = zarvo.ZARVO([LONG_WALK_KEY])
    text = "a" * 200_000
    alarm(lambda signum, frame: obj.__init__(["aa"]))
    # The reload comes while the long walks run.
    assert getattr(obj, method)(text) == getattr(zarvo.ZARVO(["aa"]), method)(text)


@pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="no interval timer")
def test_signal_handler_reload_moves_the_generators_on():
    text = "a" * 200_000
    new = zarvo.ZARVO(["aa"])
    obj = zarvo.ZARVO([LONG_WALK_KEY])
    previous = signal.signal(signal.SIGALRM, lambda signum, frame: obj.__init__(["aa"]))
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        matches = list(obj.itermatches(text))
        # Nothing was found before the reload; from the start it was at on,
        # the new matches.
        assert matches and matches == [m for m in new.matches(text) if m[0] >= matches[0][0]]
        obj.__init__([LONG_WALK_KEY])
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        tokens = list(obj.itertokenize(text))
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    # One-character tokens until the reload, then the new contents' tokens.
    head = len(tokens) - len(tokens[tokens.index("aa") :])
    assert 0 < head < len(text) // 2
    assert tokens == ["a"] * head + new.tokenize(text[head:])


# --- pyahocorasick ----------------------------------------------------------


def ahocorasick_matches(keys, text):
    """Its iter gives (inclusive end, value) by end; as (start, end, key)
    ordered by start, then end."""
    ahocorasick = pytest.importorskip("ahocorasick")
    automaton = ahocorasick.Automaton()
    for key in keys:
        automaton.add_word(key, key)
    automaton.make_automaton()
    return sorted((end + 1 - len(key), end + 1, key) for end, key in automaton.iter(text))


def test_same_matches_as_pyahocorasick_on_random_texts(rng):
    pytest.importorskip("ahocorasick")
    for _ in range(100):
        keys = {random_string(rng, ALPHABET, 1, 4) for _ in range(rng.randint(1, 40))}
        text = random_string(rng, TEXT_ALPHABET, 0, 60)
        for cls in ALL_CLASSES:
            assert build(cls, keys).matches(text) == ahocorasick_matches(keys, text)


def test_same_matches_as_pyahocorasick_on_words(rng):
    pytest.importorskip("ahocorasick")
    words = sorted({random_string(rng, "abcdefgh", 1, 7) for _ in range(3000)})
    text = " ".join(rng.choice(words) + rng.choice(["", "s", "ing"]) for _ in range(3000))
    obj = zarvo.ZARVO(words)
    assert obj.matches(text) == ahocorasick_matches(words, text)
    assert list(obj.itermatches(text)) == obj.matches(text)
