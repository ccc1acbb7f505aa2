"""Typed use of every class of zarvo, checked with mypy --strict.

The module's stubs must let each of these calls through and give each result
the type it is assigned to; the file also runs as a plain script, so that the
declared types are checked against what the module returns.
"""

import io
import os
import pickle
import tempfile
from typing import Any, Callable, Generator, Iterator, List, Optional, Tuple, Union

from typing_extensions import assert_type

import zarvo


def check_zarvo(path: str) -> None:
    plain = zarvo.ZARVO(["foo", "bar", "foobar"])
    sorted_bytes = zarvo.ZARVO([b"a", b"ab"], input_is_sorted=True)
    with_values = zarvo.ZARVO(arg=[("a", 1), ("b", 2)])
    found: bool = "foo" in plain and b"bar" in plain
    assert found and not sorted_bytes.has_key("b") and with_values.b_has_key(b"a")
    plain._build_from_iterable([b"foo", b"foobar"])

    sizes: List[int] = [plain._size(), plain._total_size(), plain._file_size()]
    assert sizes[2] == 4 + sizes[1]
    count: int = len(plain)
    assert count == 2 and len(zarvo.IntZARVO({"a": 1})) == 1

    prefixes: List[str] = plain.prefixes("foobarbaz")
    b_prefixes: List[bytes] = plain.b_prefixes(b"foobarbaz")
    iterprefixes: Generator[str, None, None] = plain.iterprefixes("foobarbaz")
    assert prefixes == ["foo", "foobar"] == list(iterprefixes)
    assert b_prefixes == [b"foo", b"foobar"]

    matches: List[Tuple[int, int, str]] = plain.matches("a foobar")
    itermatches: Generator[Tuple[int, int, str], None, None] = plain.itermatches("a foobar")
    assert matches == [(2, 5, "foo"), (2, 8, "foobar")] == list(itermatches)
    tokens: List[str] = plain.tokenize("foobarfoo!")
    itertokens: Generator[str, None, None] = plain.itertokenize("foobarfoo!")
    assert tokens == ["foobar", "foo", "!"] == list(itertokens)

    image: bytes = plain.tobytes()
    copied: zarvo.ZARVO = zarvo.ZARVO().frombytes(image)
    viewed: zarvo.ZARVO = zarvo.ZARVO().frombuffer(memoryview(image))
    assert copied.has_key("foo") and viewed.has_key("foobar")

    stream = io.BytesIO()
    plain.write(stream)
    stream.seek(0)
    read_back = zarvo.ZARVO()
    read_back.read(stream)
    plain.save(path)
    loaded: zarvo.ZARVO = zarvo.ZARVO().load(path)
    mapped: zarvo.ZARVO = zarvo.ZARVO().mmap(path.encode())
    assert read_back.has_key("foo") and loaded.has_key("foo") and mapped.has_key("foobar")

    state: bytes = plain.__reduce__()[2]
    restored = zarvo.ZARVO()
    restored.__setstate__(state)
    assert pickle.loads(pickle.dumps(plain)).has_key("foo")

    table = zarvo.ZARVO.compile_replaces({"o": "0"})
    pair: Tuple[bytes, str] = table[b"o"]
    assert pair == (b"0", "0")
    similar: List[str] = plain.similar_keys("foo", replaces=table)
    assert similar == ["foo"]


def check_completion() -> None:
    words = zarvo.CompletionZARVO(["foo", "foobar", "bar"])
    keys: List[str] = words.keys("foo")
    iterkeys: Iterator[str] = words.iterkeys(prefix="foo")
    assert keys == ["foo", "foobar"] == list(iterkeys)
    assert words.has_keys_with_prefix("ba") and words.keys() == ["bar", "foo", "foobar"]
    every: Iterator[str] = iter(words)
    assert list(every) == words.keys() and len(words) == 3
    assert [key for key in words] == words.keys()
    transitions: List[Tuple[int, int, int]] = words._transitions()
    assert transitions
    reloaded: zarvo.CompletionZARVO = zarvo.CompletionZARVO().frombytes(words.tobytes())
    assert reloaded.keys() == words.keys()


def check_bytes() -> None:
    payloads = zarvo.BytesZARVO([("foo", b"\x01\x02"), ("foo", b"3"), ("bar", b"")])
    # Unparameterised, the payload class holds bytes payloads.
    assert_type(payloads, zarvo.BytesZARVO)
    assert_type(payloads, "zarvo.BytesZARVO[bytes]")
    values: List[bytes] = payloads["foo"]
    assert values == [b"\x01\x02", b"3"]
    missing: Optional[List[bytes]] = payloads.get("baz")
    fallback: Union[List[bytes], int] = payloads.get(b"baz", 0)
    assert missing is None and fallback == 0
    assert payloads.get_value("bar") == [b""] and payloads.b_get_value(b"foo") == values
    assert payloads.b_has_key(b"foo")
    raw: bytes = payloads._raw_key("foo", payload=b"\x01")
    assert raw.startswith(b"foo")

    items: List[Tuple[str, bytes]] = payloads.items("f")
    iteritems: Iterator[Tuple[str, bytes]] = payloads.iteritems()
    assert items == [("foo", b"\x01\x02"), ("foo", b"3")]
    assert len(list(iteritems)) == 3 and payloads.keys() == ["bar", "foo", "foo"]
    payload_values: List[bytes] = payloads.values("f")
    itervalues: Iterator[bytes] = payloads.itervalues(prefix="f")
    assert payload_values == [b"\x01\x02", b"3"] == list(itervalues)
    keys: List[str] = list(payloads)
    assert keys == payloads.keys() and len(payloads) == 3
    assert list(payloads.iterkeys("b")) == ["bar"]

    table = zarvo.ZARVO.compile_replaces({"a": "o"})
    similar: List[Tuple[str, List[bytes]]] = payloads.similar_items("fao", table)
    similar_values: List[List[bytes]] = payloads.similar_item_values("fao", table)
    assert similar == [("foo", values)] and similar_values == [values]

    other = zarvo.BytesZARVO(payload_separator=b"\xff")
    assert other.frombytes(zarvo.BytesZARVO([("x", b"y")], payload_separator=b"\xff").tobytes())[
        "x"
    ] == [b"y"]


def check_record() -> None:
    records = zarvo.RecordZARVO("<HH", [("foo", (1, 2)), ("foo", [3, 4])])
    values: List[Tuple[Any, ...]] = records["foo"]
    assert_type(records.get_value("foo"), List[Tuple[Any, ...]])
    assert_type(records.load, Callable[[Union[str, bytes, bytearray]], zarvo.RecordZARVO])
    assert values == [(1, 2), (3, 4)]
    items: List[Tuple[str, Tuple[Any, ...]]] = records.items()
    iteritems: Iterator[Tuple[str, Tuple[Any, ...]]] = records.iteritems("f")
    assert items == list(iteritems)
    record_values: List[Tuple[Any, ...]] = records.values()
    record_itervalues: Iterator[Tuple[Any, ...]] = records.itervalues("f")
    assert record_values == [(1, 2), (3, 4)] == list(record_itervalues)
    assert len(records) == 2 and list(records) == ["foo", "foo"]
    got: Union[List[Tuple[Any, ...]], str] = records.get("bar", "none")
    assert got == "none"
    # A record object goes wherever a payload object of its value type does.
    generic: "zarvo.BytesZARVO[Tuple[Any, ...]]" = records
    assert generic.similar_item_values("foo", {}) == [values]
    again: zarvo.RecordZARVO = zarvo.RecordZARVO("<HH").frombytes(records.tobytes())
    assert again.b_get_value(b"foo") == values


def check_int() -> None:
    counts = zarvo.IntZARVO({"foo": 1, "bar": 2})
    one: int = counts["foo"]
    absent: int = counts.get_value("baz")
    assert one == 1 and absent == -1 and counts.b_get_value(b"bar") == 2
    maybe: Optional[int] = counts.get("baz")
    default: Union[int, str] = counts.get(key="baz", default="none")
    assert maybe is None and default == "none"
    from_pairs = zarvo.IntZARVO([("a", 5)], input_is_sorted=True)
    assert from_pairs.get(b"a") == 5


def check_int_completion() -> None:
    counts = zarvo.IntCompletionZARVO([("foo", 1), ("foobar", 2)])
    items: List[Tuple[str, int]] = counts.items("foo")
    iteritems: Iterator[Tuple[str, int]] = counts.iteritems(prefix="foob")
    assert items == [("foo", 1), ("foobar", 2)] and list(iteritems) == [("foobar", 2)]
    int_values: List[int] = counts.values("foo")
    int_itervalues: Iterator[int] = counts.itervalues(prefix="foob")
    assert int_values == [1, 2] and list(int_itervalues) == [2]
    assert len(counts) == 2 and list(counts) == ["foo", "foobar"]
    two: int = counts["foobar"]
    assert two == 2 and counts.get("x", 0) == 0 and counts.keys() == ["foo", "foobar"]
    assert counts.get_value("foo") == 1 and counts.b_get_value(b"fo") == -1


def check_module() -> None:
    try:
        zarvo.ZARVO(["b", "a"], input_is_sorted=True)
    except zarvo.Error as error:
        assert isinstance(error, Exception)
    else:
        raise AssertionError("unsorted keys were accepted")
    pairs = list(zarvo._iterable_from_argument({"a": 1}))
    assert pairs == [("a", 1)]
    assert zarvo.Mapping is not None and zarvo.struct.calcsize("<H") == 2
    assert zarvo.sys.maxsize > 0 and zarvo.b2a_base64(b"") == b"\n"


def expect_type_error(call: Callable[[], object]) -> None:
    try:
        call()
    except TypeError:
        return
    raise AssertionError("the call was accepted")


def check_refused() -> None:
    """Calls the module refuses with TypeError, and so must the stubs."""
    plain = zarvo.ZARVO(["a"])
    payloads = zarvo.BytesZARVO([("a", b"1")])
    counts = zarvo.IntZARVO({"a": 1})
    expect_type_error(lambda: plain.has_key(b"a"))  # type: ignore[arg-type]
    expect_type_error(lambda: plain.b_has_key("a"))  # type: ignore[arg-type]
    expect_type_error(lambda: 1 in plain)  # type: ignore[operator]
    expect_type_error(lambda: plain.has_key(key="a"))  # type: ignore[call-arg]
    expect_type_error(lambda: plain.frombytes(bytearray()))  # type: ignore[arg-type]
    expect_type_error(lambda: plain.similar_keys("a", [("a", "b")]))  # type: ignore[arg-type]
    expect_type_error(lambda: payloads.get_value(b"a"))  # type: ignore[arg-type]
    expect_type_error(lambda: payloads.keys(b"a"))  # type: ignore[arg-type]
    expect_type_error(lambda: zarvo.BytesZARVO(payload_separator="\x02"))  # type: ignore[arg-type]
    expect_type_error(lambda: zarvo.RecordZARVO())  # type: ignore[call-arg]
    expect_type_error(lambda: counts[1])  # type: ignore[index]
    expect_type_error(lambda: counts.get_value(b"a"))  # type: ignore[arg-type]
    # Without a guide the keys cannot be listed.
    expect_type_error(lambda: iter(plain))  # type: ignore[call-overload]
    expect_type_error(lambda: [key for key in counts])  # type: ignore[attr-defined]


def main() -> None:
    with tempfile.TemporaryDirectory() as directory:
        check_zarvo(os.path.join(directory, "plain.zarvo"))
    check_completion()
    check_bytes()
    check_record()
    check_int()
    check_int_completion()
    check_module()
    check_refused()


if __name__ == "__main__":
    main()
