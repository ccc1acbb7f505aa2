import pytest

import zarvo


@pytest.mark.parametrize("make", [zarvo.ZARVO, lambda: zarvo.ZARVO([]), lambda: zarvo.ZARVO(None)])
def test_empty_object_has_one_block(make):
    z = make()
    assert (z._size(), z._total_size(), z._file_size()) == (256, 1024, 1028)
    assert "a" not in z and b"" not in z and "" not in z


def test_allocation_without_init_has_no_units():
    z = zarvo.ZARVO.__new__(zarvo.ZARVO)
    assert z._size() == 0 and z._file_size() == 4
    assert "a" not in z and not z.b_has_key(b"") and z.prefixes("abc") == []
    assert z.similar_keys("a", {}) == []


def test_unsorted_input_with_duplicates():
    z = zarvo.ZARVO(["b", "a", "a"])
    assert "a" in z and "b" in z
    assert "c" not in z and "ab" not in z


def test_sorted_input_out_of_order():
    with pytest.raises(zarvo.Error) as info:
        zarvo.ZARVO(["b", "a"], input_is_sorted=True)
    assert str(info.value) == "Can't insert key b'a' (with value 0)"


def test_sorted_input_takes_any_iterable_once():
    z = zarvo.ZARVO(iter([b"a", "b", ("c", 3)]), input_is_sorted=True)
    assert all(k in z for k in "abc")


@pytest.mark.parametrize("key, shown", [("", "b''"), ("a\x00b", "b'a\\x00b'")])
def test_unstorable_keys(key, shown):
    with pytest.raises(zarvo.Error) as info:
        zarvo.ZARVO([key])
    assert str(info.value) == f"Can't insert key {shown} (with value 0)"


def test_pair_value_is_kept_and_checked():
    z = zarvo.ZARVO([("a", 5)])
    assert "a" in z
    with pytest.raises(zarvo.Error, match=r"b'a' \(with value 5\)"):
        zarvo.ZARVO([("b", 1), ("a", 5)], input_is_sorted=True)


@pytest.mark.parametrize(
    "item, error, message",
    [
        (("a", -1), ValueError, "Negative values are not supported"),
        (("a", 1, 2), ValueError, r"too many values to unpack \(expected 2\)"),
        (("a",), ValueError, "need more than 1 value to unpack"),
        ((), ValueError, "need more than 0 values to unpack"),
        (["a"], ValueError, "need more than 1 value to unpack"),
        (("a", "x"), TypeError, "an integer is required"),
        (("a", None), TypeError, "an integer is required"),
        (("a", 2**31), OverflowError, "value too large to convert to int"),
        (("a", -(2**40)), OverflowError, "value too large to convert to int"),
        (5, TypeError, "Expected bytes, got int"),
        (bytearray(b"a"), TypeError, "Expected bytes, got bytearray"),
        (None, TypeError, "expected bytes, NoneType found"),
        ((None, 1), TypeError, "expected bytes, NoneType found"),
    ],
)
def test_bad_items(item, error, message):
    for sorted_input in (False, True):
        with pytest.raises(error, match=message):
            zarvo.ZARVO([item], input_is_sorted=sorted_input)


def test_largest_value_and_index_conversion():
    class Index:
        def __index__(self):
            return 7

    z = zarvo.ZARVO([("a", 2**31 - 1), ("b", Index())])
    # A ZARVO has no value lookup; the integer class reads the values from
    # its image.
    values = zarvo.IntZARVO().frombytes(z.tobytes())
    assert (values["a"], values["b"]) == (2**31 - 1, 7)
    assert "a" in z and "b" in z


def test_sorting_mixed_items_fails_in_sort():
    with pytest.raises(TypeError):
        zarvo.ZARVO([b"a", ("b", 1)])


def test_not_iterable():
    with pytest.raises(TypeError):
        zarvo.ZARVO(5)


def test_str_subclass_keys_are_encoded():
    class S(str):
        pass

    assert S("é") in zarvo.ZARVO([S("é")], input_is_sorted=True)


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((1, 2, 3), {}, r"__init__\(\) takes at most 2 positional arguments \(3 given\)"),
        ((), {"keys": []}, r"__init__\(\) got an unexpected keyword argument 'keys'"),
        (([],), {"arg": []}, r"__init__\(\) got multiple values for keyword argument 'arg'"),
    ],
)
def test_argument_errors(args, kwargs, message):
    with pytest.raises(TypeError, match=message):
        zarvo.ZARVO(*args, **kwargs)


def test_keywords_accepted():
    z = zarvo.ZARVO(input_is_sorted=True, arg=["a", "b"])
    assert "b" in z


def test_failed_rebuild_keeps_previous_keys():
    z = zarvo.ZARVO(["x", "y"])
    with pytest.raises(zarvo.Error):
        z.__init__(["b", "a"], True)
    assert "x" in z and "a" not in z
    with pytest.raises(ValueError):
        z._build_from_iterable([("q", -1)])
    assert "y" in z


def test_rebuild_in_place():
    z = zarvo.ZARVO(["x"])
    assert z._build_from_iterable([b"a", b"b"]) is None
    assert "a" in z and "x" not in z
    z.__init__(["k"])
    assert "k" in z and "a" not in z


def test_subclass_replaces_build_from_iterable():
    seen = []

    class Z(zarvo.ZARVO):
        def _build_from_iterable(self, iterable):
            seen.append(list(iterable))
            super()._build_from_iterable(seen[-1])

    z = Z(["b", "a"])
    assert seen == [[b"a", b"b"]] and "a" in z


def test_many_keys(rng):
    keys = sorted({"%x" % rng.getrandbits(40) for _ in range(20000)})
    z = zarvo.ZARVO(keys)
    assert all(k in z for k in keys)
    assert z._file_size() == 4 + 4 * z._size()


def _long_prefix_keys(rng, count):
    # Keys agreeing in their first 8+ bytes and keys that are prefixes of
    # others, where a sort comparing only key heads would go wrong.
    stems = ["internationalis", "aaaaaaaa", "\u00e4\u00e4\u00e4\u00e4", "x"]
    return {
        rng.choice(stems)
        + "".join(rng.choice("ab\u00e9\x7f\x80") for _ in range(rng.randint(0, 4)))
        for _ in range(count)
    }


class Str(str):
    pass


@pytest.mark.parametrize(
    "make_keys",
    [
        lambda rng: _long_prefix_keys(rng, 300),
        lambda rng: {"%x" % rng.getrandbits(rng.choice([4, 40, 90])) for _ in range(3000)},
    ],
)
@pytest.mark.parametrize(
    "as_items",
    [
        list,
        lambda keys: iter(keys),
        lambda keys: [
            k.encode() if i % 3 == 0 else Str(k) if i % 3 == 1 else k for i, k in enumerate(keys)
        ],
    ],
)
def test_unsorted_build_matches_sorted_build(rng, make_keys, as_items):
    keys = list(make_keys(rng))
    rng.shuffle(keys)
    expected = zarvo.ZARVO(sorted(k.encode() for k in keys), input_is_sorted=True)
    z = zarvo.ZARVO(as_items(keys))
    assert z.tobytes() == expected.tobytes()
    assert all(k in z for k in keys)


@pytest.mark.parametrize(
    "keys, shown",
    [
        (["c", "b\x00", "a\x00", "d"], "b'a\\x00'"),
        # Past the first of the batches the keys are inserted in.
        (
            ["k%05d" % i for i in range(3000, 0, -1)] + ["k02900\x00", "k02500\x00"],
            "b'k02500\\x00'",
        ),
    ],
)
def test_unsorted_build_reports_first_unstorable_key_in_order(keys, shown):
    with pytest.raises(zarvo.Error) as info:
        zarvo.ZARVO(keys)
    assert str(info.value) == f"Can't insert key {shown} (with value 0)"


def test_unsorted_build_with_pairs_after_keys():
    # A pair after plain keys: the interpreter sorts, and refuses to
    # compare a tuple with bytes.
    with pytest.raises(TypeError, match="not supported between"):
        zarvo.ZARVO(["b", "a", ("c", 1)])
    z = zarvo.ZARVO(iter([("b", 2), ("a", 1)]))
    assert "a" in z and "b" in z


@pytest.mark.parametrize("encode", [False, True])
def test_unsorted_pairs_build_matches_sorted_build(rng, encode):
    keys = list(_long_prefix_keys(rng, 300))
    pairs = [
        (k.encode() if encode else k, rng.randrange(2**31))
        for k in keys
        for _ in range(rng.choice([1, 1, 2]))
    ]
    pairs.append((pairs[0][0], 2**31 - 1))
    rng.shuffle(pairs)
    expected = zarvo.ZARVO(sorted(pairs), input_is_sorted=True)
    assert zarvo.ZARVO(pairs).tobytes() == expected.tobytes()
    assert zarvo.IntZARVO(pairs).tobytes() == expected.tobytes()


@pytest.mark.parametrize(
    "pairs, error, message",
    [
        ([("b", 1), (b"a", 2)], TypeError, "not supported between"),
        ([("b", 1), ("a", -1), ("c", -2)], ValueError, "Negative values are not supported"),
        ([("b", 2**31), ("a", 1)], OverflowError, "too large"),
        ([("b\ud800", 1), ("a", 1)], UnicodeEncodeError, "surrogates"),
        ([("b", 1), ("", 7)], zarvo.Error, r"Can't insert key b'' \(with value 7\)"),
        ([("b", 1), "a"], TypeError, "not supported between"),
    ],
)
def test_unsorted_pairs_errors_as_the_interpreter_sorts(pairs, error, message):
    with pytest.raises(error, match=message):
        zarvo.ZARVO(pairs)


def test_unsorted_pairs_of_other_kinds_still_build():
    z = zarvo.IntZARVO([("b", True), ("a", 2), (Str("c"), 3)])
    assert [z[k] for k in "abc"] == [2, 1, 3]


def test_override_gets_the_given_pairs_sorted():
    seen = []

    class Z(zarvo.ZARVO):
        def _build_from_iterable(self, iterable):
            seen.extend(iterable)
            super()._build_from_iterable(seen)

    pairs = [("b", 1), ("a", 3), ("a", 2)]
    Z(pairs)
    assert seen == [("a", 2), ("a", 3), ("b", 1)]
    assert all(any(s is p for p in pairs) for s in seen)
