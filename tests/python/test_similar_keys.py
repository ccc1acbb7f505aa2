import collections
import itertools
import random

import pytest

import zarvo
from conftest import random_keys
from key_models import similar_keys_model


@pytest.fixture
def t():
    return zarvo.ZARVO.compile_replaces({"a": "b"})


@pytest.mark.parametrize(
    "keys, query, expected",
    [
        (["aa", "ab", "ba", "bb"], "aa", ["aa", "ba", "bb", "ab"]),
        (["aa", "ab", "ba", "bb"], "ab", ["ab", "bb"]),
        (["aa", "ab", "ba", "bb"], "bb", ["bb"]),
        (["ba"], "aa", ["ba"]),
        (["aa"], "", []),
        (["aa"], "c", []),
    ],
)
def test_examples(t, keys, query, expected):
    assert zarvo.ZARVO(keys).similar_keys(query, t) == expected


def test_empty_table():
    z = zarvo.ZARVO(["a"])
    assert z.similar_keys("a", {}) == ["a"] and z.similar_keys("b", {}) == []


def test_identity_entry_reports_once():
    z = zarvo.ZARVO(["a", "ab", "b"])
    table = zarvo.ZARVO.compile_replaces({"a": "a"})
    assert z.similar_keys("a", table) == ["a"]
    assert z.similar_keys("ab", table) == ["ab"]
    both = zarvo.ZARVO.compile_replaces({"a": "a", "b": "a"})
    assert z.similar_keys("b", both) == ["b", "a"]


def test_umlauts():
    z = zarvo.ZARVO(["e", "é"])
    u = zarvo.ZARVO.compile_replaces({"e": "é"})
    assert z.similar_keys("e", u) == ["e", "é"]
    assert z.similar_keys("é", u) == ["é"]


def test_zero_character_consumes_no_transition():
    z = zarvo.ZARVO(["ab"])
    assert z.similar_keys("a\x00b", {}) == ["a\x00b"]
    t0 = zarvo.ZARVO.compile_replaces({"x": "\x00"})
    assert z.similar_keys("axb", t0) == ["a\x00b"]


def test_keywords_and_counts(t):
    z = zarvo.ZARVO(["b"])
    assert z.similar_keys(replaces=t, key="a") == ["b"]
    for args, kwargs, message in [
        (("a",), {}, r"similar_keys\(\) takes exactly 2 positional arguments \(1 given\)"),
        (("a", t, 1), {}, r"similar_keys\(\) takes exactly 2 positional arguments \(3 given\)"),
        ((), {"replaces": t}, r"\(0 given\)"),
        (("a", t), {"other": 1}, "similar_keys\\(\\) got an unexpected keyword argument 'other'"),
        (("a",), {"key": "b", "replaces": t}, "got multiple values for keyword argument 'key'"),
    ]:
        with pytest.raises(TypeError, match=message):
            z.similar_keys(*args, **kwargs)


@pytest.mark.parametrize(
    "key, replaces, message",
    [
        (b"a", {}, "Argument 'key' has incorrect type (expected str, got bytes)"),
        (
            "a",
            collections.OrderedDict(),
            "Argument 'replaces' has incorrect type (expected dict, got collections.OrderedDict)",
        ),
        ("a", [], "Argument 'replaces' has incorrect type (expected dict, got list)"),
    ],
)
def test_argument_types(key, replaces, message):
    with pytest.raises(TypeError) as info:
        zarvo.ZARVO(["a"]).similar_keys(key, replaces)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "key, table, error, message",
    [
        (None, {}, TypeError, "object of type 'NoneType' has no len()"),
        ("a", None, TypeError, "'NoneType' object is not iterable"),
        ("a", {b"a": None}, TypeError, "'NoneType' object is not iterable"),
        ("a", {b"a": 5}, TypeError, "not iterable"),
        ("a", {b"a": (b"b", "b", "c")}, ValueError, r"too many values to unpack \(expected 2\)"),
        ("a", {b"a": (b"b",)}, ValueError, "need more than 1 value to unpack"),
        ("a", {b"a": ("b", "b")}, TypeError, "Expected bytes, got str"),
        ("a", {b"a": (b"b", b"b")}, TypeError, "Expected unicode, got bytes"),
        ("a", {b"a": (None, "b")}, TypeError, "expected bytes, NoneType found"),
        ("a", {b"a": (b"b", None)}, TypeError, "can only concatenate str"),
        ("\ud800", {}, UnicodeEncodeError, "surrogates not allowed"),
    ],
)
def test_failures(key, table, error, message):
    with pytest.raises(error, match=message):
        zarvo.ZARVO(["a", "b"]).similar_keys(key, table)


def test_empty_query_does_not_read_table():
    assert zarvo.ZARVO(["a"]).similar_keys("", None) == []


def test_none_replacement_only_fails_when_followable():
    assert zarvo.ZARVO(["a"]).similar_keys("a", {b"a": (b"q", None)}) == ["a"]


@pytest.mark.parametrize(
    "table",
    [
        {b"a": (b"", "")},  # replacement of no characters, consuming nothing
        {b"a": (b"b", "bbbb")},  # replacement text longer than one character
        {b"a": (b"\x00", "")},
    ],
)
def test_hand_made_tables_stay_within_query(table):
    z = zarvo.ZARVO(["a", "aa", "b", "ba", "bb"])
    for query in ["a", "aa", "aaa" * 10, "ab"]:
        result = z.similar_keys(query, table)
        assert isinstance(result, list) and len(result) <= 2 ** len(query)


def test_long_query_with_many_replacements():
    z = zarvo.ZARVO(["a" * 20000])
    table = zarvo.ZARVO.compile_replaces({"a": "a"})
    assert z.similar_keys("a" * 20000, {}) == ["a" * 20000]
    # A replacement by the character itself opens no branch: one result,
    # not one per subset of the positions.
    assert z.similar_keys("a" * 20000, table) == ["a" * 20000]
    assert zarvo.ZARVO(["aaaa"]).similar_keys("aaaa", table) == ["aaaa"]
    # A deep chain of branches must not exhaust the native stack.
    chain = zarvo.ZARVO.compile_replaces({"a": "b"})
    assert z.similar_keys("a" * 19999 + "b", chain) == []


@pytest.mark.parametrize("seed", range(8))
def test_random_against_brute_force(seed):
    rng = random.Random(seed)
    mapping = {"a": "b", "b": "a", "é": "e", "c": "c"}
    table = zarvo.ZARVO.compile_replaces(mapping)
    keys = random_keys(rng, 150, alphabet="abéec", max_length=5)
    z = zarvo.ZARVO(keys)
    for query in sorted(keys | random_keys(rng, 100, alphabet="abéec", max_length=5)):
        assert z.similar_keys(query, table) == similar_keys_model(keys, query, mapping), query


def variants_model(keys, query, mapping):
    """The stored strings that query becomes when any of its characters are
    replaced by their mapping's replacement, as a set."""
    options = [{c, mapping.get(c, c)} for c in query]
    return {"".join(p) for p in itertools.product(*options)} & set(keys)


SEARCHING_CLASSES = {
    "ZARVO": lambda keys: zarvo.ZARVO(keys),
    "IntCompletionZARVO": lambda keys: zarvo.IntCompletionZARVO({k: len(k) for k in keys}),
    "BytesZARVO": lambda keys: zarvo.BytesZARVO([(k, k.encode()) for k in keys]),
    "RecordZARVO": lambda keys: zarvo.RecordZARVO("<H", [(k, (len(k),)) for k in keys]),
}


@pytest.mark.parametrize("class_name", list(SEARCHING_CLASSES))
@pytest.mark.parametrize("seed", range(4))
def test_tables_with_identity_entries_against_a_set_model(class_name, seed):
    # Every stored variant is reported once, whichever characters the table
    # maps to themselves.
    rng = random.Random(seed)
    alphabet = "abc\u00e9"
    for _ in range(25):
        mapping = {c: rng.choice(alphabet) for c in rng.sample(alphabet, rng.randint(1, 4))}
        table = zarvo.ZARVO.compile_replaces(mapping)
        keys = random_keys(rng, 80, alphabet=alphabet, max_length=6)
        obj = SEARCHING_CLASSES[class_name](sorted(keys))
        for query in rng.sample(sorted(keys), 20) + ["aaaa", "abc\u00e9"]:
            expected = variants_model(keys, query, mapping)
            found = [obj.similar_keys(query, table)]
            if hasattr(obj, "similar_items"):
                found.append([k for k, _ in obj.similar_items(query, table)])
                assert len(obj.similar_item_values(query, table)) == len(expected)
            for result in found:
                assert len(result) == len(set(result)), (mapping, query, result)
                assert set(result) == expected, (mapping, query)


@pytest.mark.parametrize("class_name", list(SEARCHING_CLASSES))
def test_identity_replacement_along_a_long_key(class_name):
    # Once 2 ** 22 copies of the key, found in seconds.
    obj = SEARCHING_CLASSES[class_name](["a" * 22, "a" * 21 + "b"])
    table = zarvo.ZARVO.compile_replaces({"a": "a"})
    assert obj.similar_keys("a" * 22, table) == ["a" * 22]
    if hasattr(obj, "similar_items"):
        assert [k for k, _ in obj.similar_items("a" * 22, table)] == ["a" * 22]
        assert len(obj.similar_item_values("a" * 22, table)) == 1
    both = zarvo.ZARVO.compile_replaces({"a": "a", "b": "a"})
    assert obj.similar_keys("a" * 21 + "b", both) == ["a" * 21 + "b", "a" * 22]


class TestCompileReplaces:
    def test_compiles(self):
        assert zarvo.ZARVO.compile_replaces({"e": "é"}) == {b"e": ("é".encode(), "é")}
        assert zarvo.ZARVO.compile_replaces({}) == {}

    def test_class_method_on_instances(self):
        assert zarvo.ZARVO().compile_replaces({"a": "b"}) == {b"a": (b"b", "b")}

    def test_str_subclass_value_becomes_str(self):
        class S(str):
            pass

        value = zarvo.ZARVO.compile_replaces({"a": S("b")})[b"a"][1]
        assert type(value) is str and value == "b"

    @pytest.mark.parametrize("mapping", [{"ab": "c"}, {"a": ""}, {"a": "b", "c": "dd"}])
    def test_single_characters_only(self, mapping):
        with pytest.raises(ValueError) as info:
            zarvo.ZARVO.compile_replaces(mapping)
        assert str(info.value) == "Keys and values must be single-char unicode strings."

    def test_any_mapping_with_items(self):
        class Pairs:
            def items(self):
                return [("a", "b"), ["c", "d"]]

        assert zarvo.ZARVO.compile_replaces(Pairs()) == {b"a": (b"b", "b"), b"c": (b"d", "d")}

    @pytest.mark.parametrize(
        "items, message",
        [
            ([("a", "b", "c")], r"too many values to unpack \(expected 2\)"),
            ([("a",)], "need more than 1 value to unpack"),
        ],
    )
    def test_bad_items(self, items, message):
        class Pairs:
            def items(self):
                return items

        with pytest.raises(ValueError, match=message):
            zarvo.ZARVO.compile_replaces(Pairs())

    def test_interpreter_errors(self):
        with pytest.raises(AttributeError):
            zarvo.ZARVO.compile_replaces([])
        with pytest.raises(AttributeError):
            zarvo.ZARVO.compile_replaces({b"a": "b"})

    def test_takes_one_positional_argument(self):
        with pytest.raises(TypeError):
            zarvo.ZARVO.compile_replaces()
        with pytest.raises(TypeError):
            zarvo.ZARVO.compile_replaces(replaces={})
