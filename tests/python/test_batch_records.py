"""get_many of the payload classes over Arrow columns: BytesZARVO's
list<binary> and RecordZARVO's list<struct> columns, built natively, answer
as the single get does, for every record format that maps to Arrow."""

import base64
import random
import struct

import pytest

import zarvo
from zarvo_classes import reloading

pa = pytest.importorskip("pyarrow")


def model_answers(model, keys):
    return [None if k is None else model.get(k) for k in keys]


def test_bytes_payloads_against_a_dict_model():
    rng = random.Random(5)
    alphabet = "ab\u00e9"
    stored = {}
    for _ in range(300):
        key = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 5)))
        payload = bytes(rng.randrange(256) for _ in range(rng.randint(0, 9)))
        stored.setdefault(key, set()).add(payload)
    obj = zarvo.BytesZARVO([(k, p) for k, ps in stored.items() for p in ps])
    # get lists a key's payloads in the order of their base64 texts.
    model = {k: sorted(ps, key=base64.b64encode) for k, ps in stored.items()}
    keys = [
        None
        if rng.random() < 0.1
        else "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 5)))
        for _ in range(3000)
    ]
    column = pa.array(keys, pa.string())
    expected = model_answers(model, keys)
    assert expected == [None if k is None else obj.get(k) for k in keys]
    for source, wanted in [
        (column, expected),
        (column.slice(17, 1500), expected[17:1517]),
        (pa.chunked_array([column.slice(0, 10), column.slice(10)]), expected),
        # Made directly: pyarrow 21 cannot export a cast to string_view
        # whose strings are all inline.
        (pa.array(keys, pa.string_view()), expected),
    ]:
        result = pa.array(obj.get_many(source))
        assert result.type == pa.list_(pa.binary())
        assert result.to_pylist() == wanted


def test_bytes_key_with_more_payloads_than_one_unlocked_step():
    # More payloads than one release of the lock walks: the walk goes on
    # inside the key's payloads after the signal check.
    payloads = [b"%06d" % i for i in range(150_000)]
    obj = zarvo.BytesZARVO([("many", p) for p in payloads] + [("one", b"1")])
    keys = ["one", "many", None, "many", "x"]
    answers = obj.get_many(pa.array(keys)).tolist()
    assert answers == [None if k is None else obj.get(k) for k in keys]
    assert len(answers[1]) == 150_000


def test_bytes_column_waits_for_a_reload_from_another_thread():
    old = zarvo.BytesZARVO([("k%d" % i, b"old%d" % i) for i in range(0, 2000, 2)])
    new = zarvo.BytesZARVO([("k%d" % i, b"new%d" % i) for i in range(1, 2000, 2)])
    images = [old.tobytes(), new.tobytes()]
    obj = zarvo.BytesZARVO().frombytes(images[0])
    keys = ["k%d" % (i % 2000) for i in range(100_000)]
    column = pa.array(keys)
    expected = [[source.get(k) for k in keys[:2000]] for source in (old, new)]
    with reloading(obj, images):
        for _ in range(3):
            answers = obj.get_many(column).tolist()
            assert answers[:2000] in expected
            assert answers == answers[:2000] * 50


# Formats of every code, byte order and size prefix, padding and repeat
# count, with the Arrow type of each value of their records.
I8, U8, I16, U16, I32, U32, I64, U64 = (
    pa.int8(),
    pa.uint8(),
    pa.int16(),
    pa.uint16(),
    pa.int32(),
    pa.uint32(),
    pa.int64(),
    pa.uint64(),
)
NATIVE_LONG = (I64, U64) if struct.calcsize("@l") == 8 else (I32, U32)
STANDARD_INTEGERS = [I8, U8, I16, U16, I32, U32, I32, U32, I64, U64]
NATIVE_INTEGERS = [I8, U8, I16, U16, I32, U32, *NATIVE_LONG, I64, U64, I64, U64]
FLOATS = [pa.float16(), pa.float32(), pa.float64()]
RECORD_FORMATS = {
    **{prefix + "bBhHiIlLqQ": STANDARD_INTEGERS for prefix in "=<>!"},
    **{prefix + "bBhHiIlLqQnN": NATIVE_INTEGERS for prefix in ("", "@")},
    **{prefix + "efd": FLOATS for prefix in ("", "@", "=", "<", ">", "!")},
    **{prefix + "?c5s": [pa.bool_(), pa.binary(1), pa.binary(5)] for prefix in ("", "<", ">")},
    "@bq": [I8, I64],
    "@?d": [pa.bool_(), pa.float64()],
    "@bei": [I8, pa.float16(), I32],
    "@b0i": [I8],
    "@c0q2s": [pa.binary(1), pa.binary(2)],
    ">bxxi": [I8, I32],
    "<b x h": [I8, I16],
    "3h": [I16] * 3,
    ">2e3?": [pa.float16()] * 2 + [pa.bool_()] * 3,
    "!3c0s": [pa.binary(1)] * 3 + [pa.binary(0)],
    "@3x?": [pa.bool_()],
    "4x": [],
    "<10sQ": [pa.binary(10), U64],
}


def random_record(rng, fmt):
    # Every bit pattern a record can hold, but NaN, which equals nothing.
    raw = bytes(rng.randrange(256) for _ in range(struct.calcsize(fmt)))
    values = struct.unpack(fmt, raw)
    return tuple(1.0 if isinstance(v, float) and v != v else v for v in values)


def record_case(fmt, seed=0, count=150):
    rng = random.Random(fmt + str(seed))
    keys = ["k%d" % rng.randrange(count) for _ in range(count)] + ["\u00e9"]
    pairs = [(k, random_record(rng, fmt)) for k in keys]
    obj = zarvo.RecordZARVO(fmt, pairs)
    queries = [None if i % 11 == 5 else "k%d" % rng.randrange(count * 2) for i in range(600)] + [
        "\u00e9",
        "",
    ]
    return obj, pairs, queries


def as_dicts(answers):
    return [
        None if a is None else [{"f%d" % i: v for i, v in enumerate(record)} for record in a]
        for a in answers
    ]


@pytest.mark.parametrize("fmt", RECORD_FORMATS)
def test_record_column_answers_as_get(fmt):
    obj, _, queries = record_case(fmt)
    expected = [None if k is None else obj.get(k) for k in queries]
    column = pa.array(queries, pa.string())
    fields = [pa.field("f%d" % i, t) for i, t in enumerate(RECORD_FORMATS[fmt])]
    for source, wanted in [
        (column, expected),
        (column.slice(7, 300), expected[7:307]),
        (column.cast(pa.large_string()), expected),
        (pa.chunked_array([column.slice(0, 50), column.slice(50, 0), column.slice(50)]), expected),
        (pa.array([], pa.string()), []),
    ]:
        result = obj.get_many(source)
        assert isinstance(result, zarvo.ArrowColumn)
        assert result.tolist() == wanted
        exported = pa.array(result)
        assert exported.type == pa.list_(pa.struct(fields))
        assert exported.to_pylist() == as_dicts(wanted)


def test_records_against_a_dict_model():
    rng = random.Random(9)
    for fmt in ["<hQ?", "@bdH", ">e3s"]:
        model = {}
        for _ in range(400):
            key = "".join(rng.choice("ab\u00e9\u4e2d") for _ in range(rng.randint(0, 4)))
            model.setdefault(key, set()).add(random_record(rng, fmt))
        obj = zarvo.RecordZARVO(fmt, [(k, r) for k, records in model.items() for r in records])
        # get lists a key's records in the order of their packed base64 texts.
        ordered = {
            k: sorted(records, key=lambda r: base64.b64encode(struct.pack(fmt, *r)))
            for k, records in model.items()
        }
        queries = [
            None
            if rng.random() < 0.1
            else "".join(rng.choice("ab\u00e9\u4e2d") for _ in range(rng.randint(0, 4)))
            for _ in range(2000)
        ]
        expected = model_answers(ordered, queries)
        result = obj.get_many(pa.array(queries))
        assert result.tolist() == expected
        assert pa.array(result).to_pylist() == as_dicts(expected)


def test_record_columns_through_polars():
    pl = pytest.importorskip("polars")
    obj, _, queries = record_case("<hqd?")
    expected = [None if k is None else obj.get(k) for k in queries]
    assert pl.Series(obj.get_many(pl.Series(queries))).to_list() == as_dicts(expected)


@pytest.mark.parametrize("fmt", ["p", "5p", "@Pb"])
def test_formats_with_no_arrow_type_answer_a_list(fmt):
    obj, pairs, queries = record_case(fmt, count=20)
    assert obj.get_many(pa.array(queries)) == [None if k is None else obj.get(k) for k in queries]


def test_a_default_answers_a_list():
    obj = zarvo.RecordZARVO("<H", [("a", (1,))])
    assert obj.get_many(pa.array(["a", None, "b"]), "d") == [[(1,)], "d", "d"]
    assert isinstance(obj.get_many(pa.array(["a"]), None), zarvo.ArrowColumn)


def test_a_payload_that_is_no_record_raises_as_get():
    image = zarvo.BytesZARVO([("a", b"\1\2"), ("b", b"\1\2\3")]).tobytes()
    obj = zarvo.RecordZARVO("<H").frombytes(image)
    assert pa.array(obj.get_many(pa.array(["a", "x"]))).to_pylist() == [[{"f0": 0x201}], None]
    with pytest.raises(struct.error) as single:
        obj.get("b")
    with pytest.raises(struct.error) as batch:
        obj.get_many(pa.array(["a", "b"]))
    assert str(batch.value) == str(single.value)


def test_record_fields_outlive_their_column():
    import gc

    obj = zarvo.RecordZARVO(">hd", [("a", (1, 0.5)), ("a", (-2, 8.0)), ("b", (3, 1.0))])
    result = obj.get_many(pa.array(["a", "x", "b"] * 100))
    exported = pa.array(result)
    doubles = exported.values.field(1)
    del result, exported
    gc.collect()
    assert doubles.to_pylist() == [8.0, 0.5, 1.0] * 100


def test_handler_that_changes_the_format_restarts_in_the_new_one():
    import signal

    old_pairs = [("k%d" % i, (i,)) for i in range(0, 1000, 2)]
    new_pairs = [("k%d" % i, (i, 2.5)) for i in range(1, 1000, 2)]
    obj = zarvo.RecordZARVO("<H", old_pairs)
    keys = pa.array(["k%d" % (i % 1000) for i in range(300_000)])
    changes = []

    def change(signum, frame):
        if not changes:
            changes.append(1)
            obj.__init__(">Id", new_pairs)

    signal.signal(signal.SIGALRM, change)
    signal.setitimer(signal.ITIMER_REAL, 0.005)
    try:
        answers = pa.array(obj.get_many(keys))
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, signal.SIG_DFL)
    old = zarvo.RecordZARVO("<H", old_pairs)
    new = zarvo.RecordZARVO(">Id", new_pairs)
    expected = [as_dicts(source.get(k) for k in keys[:1000].to_pylist()) for source in (old, new)]
    assert answers.to_pylist()[:1000] in expected, answers.type
    assert answers.to_pylist() == answers.to_pylist()[:1000] * 300
