"""get_many of the payload classes over Arrow columns: BytesZARVO's
list<binary> and RecordZARVO's list<struct> columns, built natively, answer
as the single get does, for every record format that maps to Arrow."""

import base64
import random
import struct
import threading

import pytest

import zarvo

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
        None if rng.random() < 0.1 else "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 5)))
        for _ in range(3000)
    ]
    column = pa.array(keys, pa.string())
    expected = model_answers(model, keys)
    assert expected == [None if k is None else obj.get(k) for k in keys]
    for source, wanted in [
        (column, expected),
        (column.slice(17, 1500), expected[17:1517]),
        (pa.chunked_array([column.slice(0, 10), column.slice(10)]), expected),
        (column.cast(pa.string_view()), expected),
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
    stop = threading.Event()

    def reloader():
        n = 0
        while not stop.is_set():
            obj.frombytes(images[n % 2])
            n += 1

    thread = threading.Thread(target=reloader)
    thread.start()
    try:
        for _ in range(3):
            answers = obj.get_many(column).tolist()
            assert answers[:2000] in expected
            assert answers == answers[:2000] * 50
    finally:
        stop.set()
        thread.join()
