"""Every public method of every class given hostile arguments: None,
subclasses of str, bytes and dict, bytearray, memoryview, huge ints, lone
surrogates, very long keys, keys holding every byte value, and replaces
tables of the wrong shape. Each gives the exception its argument rules name,
or a clear TypeError or ValueError, never a crash or a SystemError."""

import collections
import io
import struct

import pytest

import zarvo


class StrSub(str):
    pass


class BytesSub(bytes):
    pass


class DictSub(dict):
    pass


LONG = 10**6
EVERY_BYTE = bytes(range(256))
EVERY_CHAR = "".join(map(chr, range(1, 256)))

HOSTILE = {
    "None": None,
    "str subclass": StrSub("ab"),
    "bytes subclass": BytesSub(b"ab"),
    "dict subclass": DictSub(a="b"),
    "OrderedDict": collections.OrderedDict(a="b"),
    "bytearray": bytearray(b"ab"),
    "memoryview": memoryview(b"ab"),
    "int beyond 64 bits": 2**70,
    "negative int beyond 64 bits": -(2**70),
    "float": 1.5,
    "object": object(),
    "lone surrogate": "a\ud800b",
    "lone surrogate bytes subclass": StrSub("\udfff"),
    "long str": "a" * LONG,
    "long bytes": b"a" * LONG,
    "every byte": EVERY_BYTE,
    "every char": EVERY_CHAR,
    "zero char": "a\x00b",
    "empty str": "",
    "empty bytes": b"",
    "list": ["a", "b"],
    "tuple": ("a",),
}

# Exceptions a refused argument may raise: the ones the argument rules name.
REFUSALS = (
    TypeError,
    ValueError,
    AttributeError,
    LookupError,
    OSError,
    UnicodeError,
    OverflowError,
    zarvo.Error,
    BufferError,
    struct.error,
)

# The argument kinds and a sound value of each; a method's arguments are
# listed by kind.
KIND_STR, KIND_BYTES, KIND_KEY, KIND_TABLE = "str", "bytes", "key", "table"
KIND_PATH, KIND_FILE, KIND_DATA, KIND_BUFFER = "path", "file", "data", "buffer"
KIND_ITERABLE, KIND_MAPPING, KIND_BOOL = "iterable", "mapping", "bool"

# method -> argument kinds (sound values fill every position but one)
METHODS = {
    "__contains__": [KIND_KEY],
    "has_key": [KIND_STR],
    "b_has_key": [KIND_BYTES],
    "prefixes": [KIND_STR],
    "b_prefixes": [KIND_BYTES],
    "iterprefixes": [KIND_STR],
    "similar_keys": [KIND_STR, KIND_TABLE],
    "compile_replaces": [KIND_MAPPING],
    "frombytes": [KIND_DATA],
    "__setstate__": [KIND_DATA],
    "read": [KIND_FILE],
    "write": [KIND_FILE],
    "load": [KIND_PATH],
    "save": [KIND_PATH],
    "_build_from_iterable": [KIND_ITERABLE],
    "__init__": [KIND_ITERABLE, KIND_BOOL],
    "keys": [KIND_STR],
    "iterkeys": [KIND_STR],
    "has_keys_with_prefix": [KIND_STR],
    "items": [KIND_STR],
    "iteritems": [KIND_STR],
    "values": [KIND_STR],
    "itervalues": [KIND_STR],
    "get": [KIND_KEY],
    "__getitem__": [KIND_KEY],
    "get_value": [KIND_STR],
    "b_get_value": [KIND_BYTES],
    "_raw_key": [KIND_STR, KIND_BYTES],
    "similar_items": [KIND_STR, KIND_TABLE],
    "similar_item_values": [KIND_STR, KIND_TABLE],
    "frombuffer": [KIND_BUFFER],
    "mmap": [KIND_PATH],
}
# The methods that change their object: each hostile value gets a fresh one.
CHANGING = {
    "frombytes",
    "__setstate__",
    "read",
    "load",
    "_build_from_iterable",
    "__init__",
    "frombuffer",
    "mmap",
}
# Arguments that take exactly their type (or None) and name the argument
# in a TypeError for anything else, subclasses included.
EXACT = {KIND_STR: str, KIND_BYTES: bytes, KIND_DATA: bytes}

CLASSES = {
    "ZARVO": lambda keys: zarvo.ZARVO(keys),
    "CompletionZARVO": lambda keys: zarvo.CompletionZARVO(keys),
    "IntZARVO": lambda keys: zarvo.IntZARVO({k: i for i, k in enumerate(keys)}),
    "IntCompletionZARVO": lambda keys: zarvo.IntCompletionZARVO({k: i for i, k in enumerate(keys)}),
    "BytesZARVO": lambda keys: zarvo.BytesZARVO(
        [(k, k.encode()[:3]) for k in without_separator(keys)]
    ),
    "RecordZARVO": lambda keys: zarvo.RecordZARVO(
        "<HB", [(k, (len(k) % 65536, 1)) for k in without_separator(keys)]
    ),
}
PAYLOAD_CLASSES = ("BytesZARVO", "RecordZARVO")


def without_separator(keys):
    """The keys a payload class can store: none holds its separator."""
    return sorted({k.replace("\x01", "") for k in keys} - {""})


KEYS = ["a", "ab", "abc", "b", "é", EVERY_CHAR]


def sound_value(kind, obj, tmp_path):
    image = obj.tobytes()
    if kind in (KIND_STR, KIND_KEY):
        return "ab"
    if kind == KIND_BYTES:
        return b"ab"
    if kind == KIND_TABLE:
        return zarvo.ZARVO.compile_replaces({"a": "b"})
    if kind == KIND_MAPPING:
        return {"a": "b"}
    if kind == KIND_PATH:
        path = tmp_path / "image"
        path.write_bytes(image)
        return str(path)
    if kind == KIND_FILE:
        return io.BytesIO(image)
    if kind in (KIND_DATA, KIND_BUFFER):
        return image
    if kind == KIND_BOOL:
        return False
    return sorted(KEYS)


def consume(result):
    """Draws a generator's values, so that its work is done."""
    if hasattr(result, "__next__"):
        return list(result)
    return result


def cases():
    for class_name in CLASSES:
        cls = getattr(zarvo, class_name)
        for method, kinds in METHODS.items():
            if not hasattr(cls, method):
                continue
            for position in range(len(kinds)):
                yield pytest.param(
                    class_name, method, position, id="%s.%s[%d]" % (class_name, method, position)
                )


@pytest.mark.parametrize("class_name, method, position", list(cases()))
def test_hostile_argument(class_name, method, position, tmp_path, monkeypatch, unraisable):
    # save and write create files named by hostile paths: keep them here.
    monkeypatch.chdir(tmp_path)
    kinds = METHODS[method]
    obj = CLASSES[class_name](KEYS)
    for label, hostile in HOSTILE.items():
        if method in CHANGING:
            obj = CLASSES[class_name](KEYS)
        args = [sound_value(kind, obj, tmp_path) for kind in kinds]
        args[position] = hostile
        if method == "__init__" and class_name == "RecordZARVO":
            args.insert(0, "<HB")
        try:
            consume(getattr(obj, method)(*args))
        except REFUSALS as error:
            exact = EXACT.get(kinds[position])
            if exact is not None and hostile is not None and type(hostile) is not exact:
                assert isinstance(error, TypeError), (label, error)
        else:
            exact = EXACT.get(kinds[position])
            assert exact is None or hostile is None or type(hostile) is exact, "%s accepted %s" % (
                method,
                label,
            )
        # Whatever happened, the object still answers.
        assert isinstance(obj.prefixes("abc"), list)
        obj.tobytes()
    for report in unraisable:
        assert isinstance(report.exc_value, REFUSALS), report.exc_value


@pytest.mark.parametrize("class_name", list(CLASSES))
def test_long_key_built_and_enumerated(class_name):
    long_key = "\u00e9" * 1000 + "a" * (LONG - 1000)
    obj = CLASSES[class_name]([long_key, "a", "\u00e9"])
    assert long_key in obj and long_key[:-1] not in obj
    assert obj.prefixes(long_key + "b") == ["\u00e9", long_key]
    assert obj.b_prefixes(long_key.encode()) == [b"\xc3\xa9", long_key.encode()]
    assert list(obj.iterprefixes(long_key)) == ["\u00e9", long_key]
    assert obj.similar_keys(long_key, {}) == [long_key]
    assert obj.similar_keys(long_key, zarvo.ZARVO.compile_replaces({"a": "b"})) == [long_key]
    assert len(obj) == 3
    if hasattr(obj, "keys"):
        assert obj.keys() == ["a", "\u00e9", long_key] == list(obj)
        assert list(obj.iterkeys("\u00e9\u00e9")) == [long_key]
        assert obj.has_keys_with_prefix(long_key)
    if hasattr(obj, "items"):
        assert [k for k, _ in obj.items("\u00e9\u00e9")] == [long_key]
        assert [k for k, _ in obj.iteritems("\u00e9\u00e9")] == [long_key]
        assert len(obj.values("\u00e9\u00e9")) == len(list(obj.itervalues("\u00e9"))) - 1 == 1
    if hasattr(obj, "get"):
        assert obj.get(long_key) is not None
        assert obj.get(long_key + "x", "none") == "none"
    again = type(obj)("<HB") if class_name == "RecordZARVO" else type(obj)()
    assert again.frombytes(obj.tobytes()).prefixes(long_key) == ["\u00e9", long_key]


def test_long_similar_search_uses_no_native_recursion():
    # Every position opens a branch: a recursive search would be this deep.
    depth = 20000
    z = zarvo.ZARVO(["b" * depth, "a" * depth])
    table = zarvo.ZARVO.compile_replaces({"a": "b"})
    assert z.similar_keys("a" * depth, table) == ["a" * depth, "b" * depth]


@pytest.mark.parametrize("class_name", list(CLASSES))
def test_keys_with_every_byte_value(class_name):
    keys = [chr(c) + "x" for c in range(1, 256)] + [EVERY_CHAR]
    obj = CLASSES[class_name](keys)
    if class_name in PAYLOAD_CLASSES:
        keys = without_separator(keys)
    for k in keys:
        assert k in obj and k.encode() in obj
    assert obj.b_has_key(EVERY_BYTE) is False
    assert obj.b_prefixes(b"\x02x\x02") == [b"\x02x"]
    every = keys[-1] if class_name in PAYLOAD_CLASSES else EVERY_CHAR
    assert obj.prefixes(every + "z") == [every]
    # Raw bytes keys holding every non-zero byte, also those that are not
    # UTF-8, are stored as they are.
    raw = [bytes([c, c]) for c in range(1, 256)]
    if class_name in ("ZARVO", "CompletionZARVO"):
        b = type(obj)(raw)
        assert all(k in b for k in raw) and b.b_prefixes(b"\xff\xff\xff") == [b"\xff\xff"]
        if hasattr(b, "keys"):
            with pytest.raises(UnicodeDecodeError):
                b.keys()


# Replaces tables of the wrong shape, for the three searches. The search
# either finds the table entry unusable (the exception) or, for entries the
# query never reaches, answers.
BAD_TABLES = [
    pytest.param({b"a": None}, TypeError, id="value None"),
    pytest.param({b"a": (b"b",)}, ValueError, id="value of one"),
    pytest.param({b"a": (b"b", "b", "c")}, ValueError, id="value of three"),
    pytest.param({b"a": b"bb"}, (TypeError, ValueError), id="value bytes"),
    pytest.param({b"a": "b"}, (TypeError, ValueError), id="value str of one char"),
    pytest.param({b"a": 5}, TypeError, id="value int"),
    pytest.param({b"a": ["b", "b"]}, TypeError, id="list of str"),
    pytest.param({b"a": (BytesSub(b"b"), "b")}, TypeError, id="bytes subclass"),
    pytest.param({b"a": (b"b", StrSub("b"))}, TypeError, id="str subclass"),
    pytest.param({b"a": (bytearray(b"b"), "b")}, TypeError, id="bytearray"),
    pytest.param({b"a": (memoryview(b"b"), "b")}, TypeError, id="memoryview"),
    pytest.param({b"a": (None, "b")}, TypeError, id="bytes None"),
    pytest.param({b"a": (b"b", 2**70)}, TypeError, id="huge int"),
    pytest.param({b"a": (b"b\x00", "b\x00")}, None, id="zero byte"),
    pytest.param({b"a": (b"", "")}, None, id="empty replacement"),
    pytest.param({b"a": (b"bc", "bc")}, None, id="two chars"),
    pytest.param({b"a": (EVERY_BYTE, EVERY_CHAR)}, None, id="every byte"),
    pytest.param({b"a": (b"b", "\ud800")}, None, id="surrogate text"),
    pytest.param({"a": (b"b", "b")}, None, id="str key never matches"),
    pytest.param({b"a": (b"b", "b"), 5: None, None: 1}, None, id="other keys"),
]


@pytest.mark.parametrize("class_name", list(CLASSES))
@pytest.mark.parametrize("table, error", BAD_TABLES)
def test_replaces_table_of_wrong_shape(class_name, table, error):
    obj = CLASSES[class_name](["ab", "bb", "ba", "bcb"])
    searches = [obj.similar_keys]
    if hasattr(obj, "similar_items"):
        searches += [obj.similar_items, obj.similar_item_values]
    for search in searches:
        for query in ["ab", "aaaa", "", "x", "a\ud800"]:
            try:
                result = search(query, table)
            except REFUSALS as raised:
                if query == "a\ud800" and isinstance(raised, UnicodeError):
                    continue
                assert error is not None and isinstance(raised, error), (query, raised)
            else:
                assert isinstance(result, list)
                assert error is None or "a" not in query, (query, result)


@pytest.mark.parametrize(
    "mapping, error",
    [
        ({"ab": "c"}, ValueError),
        ({"a": ""}, ValueError),
        ({"a": None}, TypeError),
        ({b"a": b"b"}, AttributeError),
        ({"a": 5}, TypeError),
        ({5: "a"}, TypeError),
        ({"\ud800": "a"}, UnicodeEncodeError),
        ({"a": "\ud800"}, UnicodeEncodeError),
        (DictSub(a="b"), None),
        ({StrSub("a"): StrSub("b")}, None),
        ([("a", "b")], AttributeError),
        (None, AttributeError),
    ],
)
def test_compile_replaces_of_odd_mappings(mapping, error):
    if error is None:
        table = zarvo.ZARVO.compile_replaces(mapping)
        assert table == {b"a": (b"b", "b")} and type(table[b"a"][1]) is str
    else:
        with pytest.raises(error):
            zarvo.ZARVO.compile_replaces(mapping)


class ItemsOfWrongShape:
    def __init__(self, items):
        self._items = items

    def items(self):
        return self._items


@pytest.mark.parametrize(
    "items, error",
    [
        ([("a", "b", "c")], ValueError),
        ([("a",)], ValueError),
        ([5], TypeError),
        (None, TypeError),
        (5, TypeError),
        ((x for x in [("a", "b")]), None),
    ],
)
def test_compile_replaces_of_odd_items(items, error):
    if error is None:
        # A one-shot iterable: the second pass sees nothing.
        assert zarvo.ZARVO.compile_replaces(ItemsOfWrongShape(items)) == {}
    else:
        with pytest.raises(error):
            zarvo.ZARVO.compile_replaces(ItemsOfWrongShape(items))


@pytest.mark.parametrize("value", [2**31, 2**64, 2**70, -1, -(2**70), "1", None, b"1"])
@pytest.mark.parametrize("class_name", ["IntZARVO", "IntCompletionZARVO", "ZARVO"])
def test_values_beyond_the_stored_range(class_name, value):
    cls = getattr(zarvo, class_name)
    with pytest.raises((OverflowError, ValueError, TypeError)):
        cls([("a", value)])


@pytest.mark.parametrize(
    "separator",
    [None, b"", b"ab", BytesSub(b"\x02"), bytearray(b"\x02"), "\x02", 2, memoryview(b"\x02")],
)
@pytest.mark.parametrize("class_name", ["BytesZARVO", "RecordZARVO"])
def test_payload_separator_of_wrong_kind(class_name, separator):
    cls = getattr(zarvo, class_name)
    args = ("<H",) if class_name == "RecordZARVO" else ()
    with pytest.raises(TypeError):
        cls(*args, [("a", b"12" if not args else (1,))], payload_separator=separator)


@pytest.mark.parametrize(
    "fmt", [None, 5, b"<H", "<Q" * 1000, "x", "", "\ud800", "<H" + "\x00", StrSub("<H"), "s" * 10]
)
def test_record_formats(fmt):
    try:
        r = zarvo.RecordZARVO(fmt, [("a", (1,))])
    except REFUSALS:
        return
    r.items(), r.get("a"), r.keys()
