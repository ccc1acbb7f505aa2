"""The batch queries contains_many, get_many and prefixes_many answer as the
single queries, for every class and every kind of input: lists, tuples,
generators, Arrow arrays with nulls and slices, chunked arrays, and
reloads of the object while a batch runs."""

import random
import signal

import pytest

import zarvo
import zarvo_classes
from zarvo_classes import ALL_CLASSES, by_name, reloading

ALPHABET = "ab\u00e9\u4e2d"


def random_keys(rng, count, max_length=6):
    return [
        "".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, max_length)))
        for _ in range(count)
    ]


def build(cls, keys):
    """An object of cls holding keys; the first five hold a second payload."""
    return zarvo_classes.build(cls, keys, doubled=keys[:5])


GET_CLASSES = ALL_CLASSES[2:]


@pytest.fixture(params=ALL_CLASSES, ids=by_name)
def case(request):
    rng = random.Random(len(request.param.__name__))
    stored = sorted({k for k in random_keys(rng, 400) if k})
    queries = random_keys(rng, 2500) + rng.sample(stored, 100) + ["", "a\0b", "\0"]
    rng.shuffle(queries)
    return request.param, build(request.param, stored), queries


def single_answers(obj, method, queries, *default):
    if method == "contains_many":
        return [k in obj for k in queries]
    if method == "get_many":
        return [obj.get(k, *default) for k in queries]
    return [obj.prefixes(k) for k in queries]


def methods_of(cls):
    return ["contains_many", "prefixes_many"] + (["get_many"] if cls in GET_CLASSES else [])


PYTHON_INPUTS = {
    "list": list,
    "tuple": tuple,
    "generator": lambda keys: (k for k in keys),
    "dict keys": lambda keys: dict.fromkeys(keys).keys(),
}


@pytest.mark.parametrize("kind", PYTHON_INPUTS)
def test_python_input_answers_as_single_queries(case, kind):
    cls, obj, queries = case
    for method in methods_of(cls):
        expected = single_answers(obj, method, list(PYTHON_INPUTS[kind](queries)))
        assert getattr(obj, method)(PYTHON_INPUTS[kind](queries)) == expected, method
    if cls in GET_CLASSES:
        assert obj.get_many(queries, -3) == [obj.get(k, -3) for k in queries]
        assert obj.get_many(keys=queries, default="d") == [obj.get(k, "d") for k in queries]


def test_bytes_keys_and_empty_input(case):
    cls, obj, queries = case
    mixed = [q.encode() if i % 3 == 0 else q for i, q in enumerate(queries[:300])]
    assert obj.contains_many(mixed) == [k in obj for k in mixed]
    if cls in GET_CLASSES:
        assert obj.get_many(mixed) == [obj.get(k) for k in mixed]
    for method in methods_of(cls):
        assert getattr(obj, method)([]) == []
        assert getattr(obj, method)(iter(())) == []


# Items the single query refuses raise the same exception at the same item.
# The integer classes' get cannot raise for a key it cannot encode: it
# reports to the unraisable hook and answers None.
UNRAISABLE = pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")


@pytest.mark.parametrize(
    "bad",
    [
        pytest.param(None, marks=UNRAISABLE),
        3,
        bytearray(b"a"),
        pytest.param("\ud800", marks=UNRAISABLE),
    ],
    ids=repr,
)
def test_refused_items_raise_as_the_single_query(case, bad):
    cls, obj, queries = case
    keys = queries[:10] + [bad] + queries[10:20]
    for method in methods_of(cls):
        single = {
            "contains_many": lambda k: k in obj,
            "get_many": lambda k: obj.get(k),
            "prefixes_many": obj.prefixes,
        }[method]
        try:
            single(bad)
        except Exception as error:
            with pytest.raises(type(error)) as raised:
                getattr(obj, method)(keys)
            assert str(raised.value) == str(error)
        else:
            assert getattr(obj, method)(keys) == single_answers(obj, method, keys)


def test_iterator_errors_propagate():
    def failing():
        yield "a"
        raise ValueError("boom")

    with pytest.raises(ValueError, match="boom"):
        zarvo.ZARVO(["a"]).contains_many(failing())
    with pytest.raises(TypeError):
        zarvo.ZARVO(["a"]).contains_many(5)


# A Python override of a single query is not called by the batch query,
# which answers with the class's own lookup.
def test_batch_queries_use_the_native_lookup():
    class Shouting(zarvo.IntZARVO):
        def __contains__(self, key):
            return True

        def get(self, key, default=None):
            return 99

    obj = Shouting({"a": 1})
    assert obj.contains_many(["a", "b"]) == [True, False]
    assert obj.get_many(["a", "b"]) == [1, None]


# ---- Arrow input

pa = None


@pytest.fixture
def arrow():
    global pa
    pa = pytest.importorskip("pyarrow")
    return pa


def arrow_inputs(pa, queries):
    with_nulls = [None if i % 7 == 3 else q for i, q in enumerate(queries)]
    array = pa.array(with_nulls, pa.string())
    return {
        "utf8": (array, with_nulls),
        "large_utf8": (array.cast(pa.large_string()), with_nulls),
        "string_view": (array.cast(pa.string_view()), with_nulls),
        "slice": (array.slice(5, 1000), with_nulls[5:1005]),
        "string_view slice": (array.cast(pa.string_view()).slice(9, 700), with_nulls[9:709]),
        "chunked": (
            pa.chunked_array([array.slice(0, 100), array.slice(100, 0), array.slice(100)]),
            with_nulls,
        ),
        "empty": (pa.array([], pa.string()), []),
    }


def expected_over_column(obj, method, keys, default=None):
    if method == "contains_many":
        return [k is not None and k in obj for k in keys]
    if method == "get_many":
        return [default if k is None else obj.get(k, default) for k in keys]
    return [None if k is None else obj.prefixes(k) for k in keys]


def arrow_answer_type(pa, cls, method):
    """The Arrow type of a batch query's answer, None for a list."""
    if method == "contains_many":
        return pa.bool_()
    if method == "prefixes_many":
        return pa.list_(pa.string())
    if cls is zarvo.RecordZARVO:
        return pa.list_(pa.struct([("f0", pa.uint16())]))
    return pa.list_(pa.binary()) if cls is zarvo.BytesZARVO else pa.int64()


def as_arrow_values(answers):
    """Answers as pyarrow lists them: a record tuple as a dict of f0, f1..."""
    return [
        [
            {"f%d" % i: v for i, v in enumerate(item)} if isinstance(item, tuple) else item
            for item in a
        ]
        if isinstance(a, list)
        else a
        for a in answers
    ]


def test_arrow_input_answers_as_single_queries(case, arrow):
    cls, obj, queries = case
    for name, (column, keys) in arrow_inputs(arrow, queries).items():
        for method in methods_of(cls):
            result = getattr(obj, method)(column)
            expected = expected_over_column(obj, method, keys)
            answer_type = arrow_answer_type(arrow, cls, method)
            assert isinstance(result, list) == (answer_type is None), (name, method)
            answers = result if isinstance(result, list) else result.tolist()
            assert answers == expected, (name, method)
            if answer_type is not None:
                exported = arrow.array(result)
                assert exported.type == answer_type, (name, method)
                assert exported.to_pylist() == as_arrow_values(expected), (name, method)
        if cls in (zarvo.IntZARVO, zarvo.IntCompletionZARVO):
            assert obj.get_many(column, -1).tolist() == expected_over_column(
                obj, "get_many", keys, -1
            )


def test_arrow_answers_through_numpy_and_polars(arrow):
    np = pytest.importorskip("numpy")
    obj = zarvo.IntZARVO({"a": 1, "b": 2})
    column = arrow.array(["a", None, "c", "b"])
    members = obj.contains_many(column)
    assert np.asarray(members).dtype == np.bool_
    assert np.asarray(members).tolist() == [True, False, False, True]
    assert arrow.array(members).type == arrow.bool_()
    values = obj.get_many(column)
    assert np.asarray(values).tolist() == [1, 0, 0, 2]
    assert arrow.array(values).to_pylist() == [1, None, None, 2]
    assert len(values) == 4 and memoryview(values).readonly
    pl = pytest.importorskip("polars")
    series = pl.Series(["a", "x", None, "b"])
    assert pl.Series(obj.contains_many(series)).to_list() == [True, False, False, True]
    assert pl.Series(obj.get_many(series)).to_list() == [1, None, None, 2]


LIST_ANSWERS = {
    "prefixes_many": (
        lambda: zarvo.ZARVO(["a", "ab", "\u00e9"]),
        lambda obj, column: obj.prefixes_many(column),
        [["a", "ab"], None, [], ["\u00e9"]],
    ),
    "BytesZARVO.get_many": (
        lambda: zarvo.BytesZARVO([("ab", b"1"), ("ab", b"\0"), ("\u00e9", b"")]),
        lambda obj, column: obj.get_many(column),
        [[b"\0", b"1"], None, None, [b""]],
    ),
}
LIST_KEYS = ["ab", None, "x", "\u00e9"]


@pytest.mark.parametrize("query", LIST_ANSWERS)
def test_list_answers_through_polars_and_not_the_buffer_protocol(arrow, query):
    make, ask, expected = LIST_ANSWERS[query]
    result = ask(make(), arrow.array(LIST_KEYS))
    assert len(result) == 4 and result.tolist() == expected
    with pytest.raises(BufferError, match="no buffer view"):
        memoryview(result)
    pl = pytest.importorskip("polars")
    assert pl.Series(result).to_list() == expected
    assert pl.Series(ask(make(), pl.Series(LIST_KEYS))).to_list() == expected


@pytest.mark.parametrize("query", LIST_ANSWERS)
def test_list_answers_outlive_their_column(arrow, query):
    import gc

    make, ask, expected = LIST_ANSWERS[query]
    result = ask(make(), arrow.array(LIST_KEYS * 500))
    first = arrow.array(result)
    second = arrow.array(result)
    streamed = arrow.chunked_array(result)
    unread = (result.__arrow_c_array__(), result.__arrow_c_stream__())
    items = first.values
    del result, unread, first
    gc.collect()
    assert second.to_pylist() == streamed.to_pylist() == expected * 500
    assert items.to_pylist() == [item for entry in expected * 500 for item in entry or ()]


def test_arrow_payload_default_must_be_none(arrow):
    column = arrow.array(["a", None])
    with pytest.raises(TypeError, match="default for an Arrow column is None"):
        zarvo.BytesZARVO([("a", b"1")]).get_many(column, b"d")
    records = zarvo.RecordZARVO("<H", [("a", (1,))])
    assert records.get_many(column, "d") == [[(1,)], "d"]


def test_arrow_column_outlives_its_object(arrow):
    obj = zarvo.ZARVO(["a"])
    exported = arrow.array(obj.contains_many(arrow.array(["a", "b"] * 1000)))
    del obj
    import gc

    gc.collect()
    assert exported.to_pylist() == [True, False] * 1000


@pytest.mark.parametrize("column", ["int", "binary", "dictionary"])
def test_arrow_columns_of_other_types_are_refused(arrow, column):
    values = {
        "int": arrow.array([1, 2]),
        "binary": arrow.array([b"a"]),
        "dictionary": arrow.array(["a", "b", "a"]).dictionary_encode(),
    }[column]
    with pytest.raises(TypeError, match="contains_many"):
        zarvo.ZARVO(["a"]).contains_many(values)


def test_arrow_default_must_be_an_int(arrow):
    with pytest.raises(TypeError, match="int or None"):
        zarvo.IntZARVO({"a": 1}).get_many(arrow.array(["a"]), "x")


# ---- hostile capsules: malformed arrays raise instead of reading outside.


class HandMade:
    """An exporter of a hand-made string array whose buffers are the given
    bytes objects (kept alive by the exporter)."""

    def __init__(self, pa, type_, length, buffers, offset=0, null_count=0):
        self.array = pa.Array.from_buffers(
            type_,
            length,
            [None if b is None else pa.py_buffer(b) for b in buffers],
            null_count,
            offset,
        )

    def __arrow_c_array__(self, requested_schema=None):
        return self.array.__arrow_c_array__(requested_schema)


def int32s(*values):
    import struct

    return struct.pack("<%di" % len(values), *values)


def views(*entries):
    import struct

    return b"".join(struct.pack("<iiii", *e) for e in entries)


@pytest.mark.parametrize(
    "name, kind, length, buffers",
    [
        ("descending offsets", "utf8", 2, [None, int32s(0, 3, 1), b"abc"]),
        ("negative offset", "utf8", 1, [None, int32s(-4, 1), b"abc"]),
        ("view buffer index", "view", 1, [None, views((20, 0, 5, 0)), b"x" * 40]),
        ("view past its buffer", "view", 1, [None, views((20, 0, 0, 30)), b"x" * 40]),
        ("negative view length", "view", 1, [None, views((-1, 0, 0, 0)), b"x" * 40]),
    ],
)
def test_malformed_arrays_raise(arrow, name, kind, length, buffers):
    type_ = arrow.string() if kind == "utf8" else arrow.string_view()
    try:
        exporter = HandMade(arrow, type_, length, buffers)
    except Exception:
        pytest.skip("pyarrow refuses to make this array")
    with pytest.raises(ValueError, match="malformed Arrow array"):
        zarvo.ZARVO(["abc"]).contains_many(exporter)


# ---- reloads during a batch


def test_generator_that_reloads_answers_from_the_new_contents():
    old = zarvo.IntCompletionZARVO({"a": 1, "b": 2})
    image = zarvo.IntCompletionZARVO({"b": 20, "c": 30}).tobytes()
    obj = zarvo.IntCompletionZARVO().frombytes(old.tobytes())

    def keys():
        for i, key in enumerate(["a", "b", "c"] * 100):
            if i == 150:
                obj.frombytes(image)
            yield key

    assert obj.get_many(keys()) == [None, 20, 30] * 100
    assert obj.contains_many(keys()) == [False, True, True] * 100


@pytest.mark.parametrize("arrow_input", [False, True], ids=["list", "arrow"])
def test_handler_reload_restarts_the_batch(arrow_input):
    if arrow_input:
        pytest.importorskip("pyarrow")
    old = zarvo.IntZARVO({"k%d" % i: i for i in range(0, 1000, 2)})
    new_image = zarvo.IntZARVO({"k%d" % i: -~i for i in range(1, 1000, 2)}).tobytes()
    obj = zarvo.IntZARVO().frombytes(old.tobytes())
    keys = ["k%d" % (i % 1000) for i in range(2_000_000)]
    if arrow_input:
        import pyarrow

        keys = pyarrow.array(keys)
    reloads = []

    def reload(signum, frame):
        if not reloads:
            reloads.append(1)
            obj.frombytes(new_image)

    signal.signal(signal.SIGALRM, reload)
    signal.setitimer(signal.ITIMER_REAL, 0.01)
    try:
        values = obj.get_many(keys)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, signal.SIG_DFL)
    values = values if isinstance(values, list) else values.tolist()
    expected_new = [None if i % 2 == 0 else i + 1 for i in range(1000)]
    expected_old = [i if i % 2 == 0 else None for i in range(1000)]
    # Whole from one set of contents: the new ones when the signal came in
    # time, else the old ones.
    assert values[:1000] in (expected_new, expected_old)
    assert values == values[:1000] * 2000


@pytest.mark.parametrize("query, count", [("prefixes_many", 300_000), ("get_many", 300_000)])
def test_handler_reload_restarts_a_list_answer(arrow, query, count):
    old = zarvo.BytesZARVO([("k%d" % i, b"o") for i in range(0, 1000, 2)])
    new = zarvo.BytesZARVO([("k%d" % i, b"n%d" % i) for i in range(1, 1000, 2)])
    obj = zarvo.BytesZARVO().frombytes(old.tobytes())
    keys = ["k%d" % (i % 1000) for i in range(count)]
    reloads = []

    def reload(signum, frame):
        if not reloads:
            reloads.append(1)
            obj.frombytes(new.tobytes())

    signal.signal(signal.SIGALRM, reload)
    signal.setitimer(signal.ITIMER_REAL, 0.01)
    try:
        answers = getattr(obj, query)(arrow.array(keys)).tolist()
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, signal.SIG_DFL)
    expected = [expected_over_column(source, query, keys[:1000]) for source in (old, new)]
    assert answers[:1000] in expected
    assert answers == answers[:1000] * (count // 1000)


def test_handler_that_reloads_again_and_again_gives_up():
    obj = zarvo.ZARVO(["a"])
    image = obj.tobytes()

    def reload(signum, frame):
        obj.frombytes(image)

    signal.signal(signal.SIGALRM, reload)
    signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
    try:
        with pytest.raises(RuntimeError, match="gave up"):
            for _ in range(50):
                obj.contains_many(["a"] * 3_000_000)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, signal.SIG_DFL)


def test_reload_from_another_thread_waits_for_an_unlocked_batch(arrow):
    old = zarvo.ZARVO(["k%d" % i for i in range(0, 5000, 2)])
    new_image = zarvo.ZARVO(["k%d" % i for i in range(1, 5000, 2)]).tobytes()
    obj = zarvo.ZARVO().frombytes(old.tobytes())
    column = arrow.array(["k%d" % (i % 5000) for i in range(1_000_000)])
    with reloading(obj, [old.tobytes(), new_image]):
        for _ in range(5):
            answers = obj.contains_many(column).tolist()
            first = answers[:5000]
            assert first in ([i % 2 == 0 for i in range(5000)], [i % 2 == 1 for i in range(5000)])
            assert answers == first * 200
