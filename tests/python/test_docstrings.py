"""The docstrings of the module's classes, methods and functions, as help()
shows them: whole, or the part of them that is fixed."""

import functools

import pytest

import zarvo

GET_DOC = "\n\nReturn value for the given key or ``default`` if the key is not found."
INT_INIT_DOC = (
    "\n        ``arg`` must be an iterable of tuples (unicode_key, int_value)\n"
    "        or a dict {unicode_key: int_value}.\n"
)

# (name in the module, check, expected). The checks: "whole", the whole
# docstring (None for none); "first line"; "later lines", the lines after
# the first; "start"; "has", a fragment anywhere; "same as", the docstring
# of the object named.
CASES = [
    ("Error", "whole", None),
    ("_iterable_from_argument", "whole", "_iterable_from_argument(arg)"),
    ("ZARVO", "whole", "ZARVO(arg=None, input_is_sorted=False)\n\n    Base ZARVO wrapper.\n"),
    ("ZARVO._build_from_iterable", "first line", "ZARVO._build_from_iterable(self, iterable)"),
    ("ZARVO.fromsorted", "first line", "ZARVO.fromsorted(type cls, keys)"),
    ("ZARVO.fromsorted", "has", "in ascending byte order, without holding them"),
    ("ZARVO.fromsortedfile", "first line", "ZARVO.fromsortedfile(type cls, path)"),
    ("ZARVO.fromsortedfile", "has", "read natively a block at a time"),
    ("ZARVO.has_key", "first line", "ZARVO.has_key(self, unicode key) -> bool"),
    ("ZARVO.b_has_key", "first line", "ZARVO.b_has_key(self, bytes key) -> bool"),
    ("ZARVO._size", "first line", "ZARVO._size(self)"),
    ("ZARVO._total_size", "first line", "ZARVO._total_size(self)"),
    ("ZARVO._file_size", "first line", "ZARVO._file_size(self)"),
    ("ZARVO.tobytes", "first line", "ZARVO.tobytes(self) -> bytes"),
    ("ZARVO.tobytes", "later lines", ["", "Return raw ZARVO content as bytes."]),
    ("ZARVO.frombytes", "first line", "ZARVO.frombytes(self, bytes data)"),
    ("ZARVO.read", "first line", "ZARVO.read(self, f)"),
    ("ZARVO.write", "first line", "ZARVO.write(self, f)"),
    ("ZARVO.load", "first line", "ZARVO.load(self, path)"),
    ("ZARVO.save", "first line", "ZARVO.save(self, path)"),
    ("ZARVO.__reduce__", "first line", "ZARVO.__reduce__(self)"),
    ("ZARVO.__setstate__", "first line", "ZARVO.__setstate__(self, state)"),
    ("ZARVO.__reduce_ex__", "first line", "ZARVO.__reduce_ex__(self, protocol)"),
    ("ZARVO.__sizeof__", "first line", "ZARVO.__sizeof__(self) -> int"),
    ("ZARVO.viewbuffer", "first line", "ZARVO.viewbuffer(self, buffer)"),
    ("ZARVO.viewbuffer", "has", "raises ValueError instead of being copied"),
    ("ZARVO.mmapref", "first line", "ZARVO.mmapref(self, path)"),
    ("ZARVO.mmapref", "has", "pickles of it then name the file"),
    ("ZARVO.release", "first line", "ZARVO.release(self)"),
    ("ZARVO.__enter__", "whole", "ZARVO.__enter__(self)"),
    ("ZARVO.__exit__", "first line", "ZARVO.__exit__(self, exc_type, exc_value, traceback)"),
    ("ZARVO.nbytes", "start", "The size of the image"),
    ("ZARVO.borrowed", "start", "Whether ZARVO serves from a buffer or map"),
    ("_rebuild", "first line", "_rebuild(klass, arguments, image, state)"),
    (
        "_rebuild_mapped",
        "first line",
        "_rebuild_mapped(klass, arguments, path, size, mtime_ns, state)",
    ),
    ("_register_sizeof", "first line", "_register_sizeof(dispatch)"),
    ("ZARVO.prefixes", "first line", "ZARVO.prefixes(self, unicode key) -> list"),
    ("ZARVO.prefixes", "has", "prefixes of the ``key``"),
    ("ZARVO.b_prefixes", "first line", "ZARVO.b_prefixes(self, bytes b_key) -> list"),
    ("ZARVO.iterprefixes", "first line", "ZARVO.iterprefixes(self, unicode key)"),
    ("ZARVO.matches", "first line", "ZARVO.matches(self, unicode text) -> list"),
    ("ZARVO.matches", "has", "ordered by ``start``, then ``end``"),
    ("ZARVO.itermatches", "first line", "ZARVO.itermatches(self, unicode text)"),
    ("ZARVO.tokenize", "first line", "ZARVO.tokenize(self, unicode text) -> list"),
    ("ZARVO.tokenize", "has", "the longest key of this ZARVO"),
    ("ZARVO.itertokenize", "first line", "ZARVO.itertokenize(self, unicode text)"),
    ("RecordZARVO.matches", "same as", "ZARVO.matches"),
    ("ZARVO.contains_many", "first line", "ZARVO.contains_many(self, keys) -> ArrowColumn | list"),
    ("ZARVO.contains_many", "has", "``[key in self for key in keys]``"),
    (
        "ZARVO.prefixes_many",
        "first line",
        "ZARVO.prefixes_many(self, strings) -> ArrowColumn | list",
    ),
    (
        "IntZARVO.get_many",
        "first line",
        "IntZARVO.get_many(self, keys, default=None) -> ArrowColumn | list",
    ),
    (
        "IntCompletionZARVO.get_many",
        "first line",
        "IntCompletionZARVO.get_many(self, keys, default=None) -> ArrowColumn | list",
    ),
    (
        "BytesZARVO.get_many",
        "first line",
        "BytesZARVO.get_many(self, keys, default=None) -> ArrowColumn | list",
    ),
    (
        "RecordZARVO.get_many",
        "first line",
        "RecordZARVO.get_many(self, keys, default=None) -> ArrowColumn | list",
    ),
    ("RecordZARVO.get_many", "has", "list<struct<f0, f1, ...>>"),
    ("ArrowColumn", "has", "buffer"),
    ("ZARVO.compile_replaces", "first line", "ZARVO.compile_replaces(type cls, replaces)"),
    (
        "ZARVO.similar_keys",
        "first line",
        "ZARVO.similar_keys(self, unicode key, dict replaces) -> list",
    ),
    ("ZARVO.similar_keys", "has", "umlauts"),
    (
        "CompletionZARVO",
        "whole",
        "CompletionZARVO(arg=None, input_is_sorted=False)\n\n"
        "    ZARVO with key completion support.\n",
    ),
    ("CompletionZARVO.keys", "whole", "CompletionZARVO.keys(self, unicode prefix=u'') -> list"),
    ("CompletionZARVO.iterkeys", "whole", "CompletionZARVO.iterkeys(self, unicode prefix=u'')"),
    (
        "CompletionZARVO.has_keys_with_prefix",
        "whole",
        "CompletionZARVO.has_keys_with_prefix(self, unicode prefix)",
    ),
    ("CompletionZARVO._transitions", "whole", "CompletionZARVO._transitions(self)"),
    (
        "CompletionZARVO.tobytes",
        "whole",
        "CompletionZARVO.tobytes(self) -> bytes\n\nReturn raw ZARVO content as bytes.",
    ),
    (
        "CompletionZARVO.frombytes",
        "whole",
        "CompletionZARVO.frombytes(self, bytes data)\n\nLoad ZARVO from bytes ``data``.",
    ),
    (
        "CompletionZARVO.load",
        "whole",
        "CompletionZARVO.load(self, path)\n\nLoad ZARVO from a file.",
    ),
    (
        "IntZARVO",
        "whole",
        "IntZARVO(arg=None, input_is_sorted=False)\n\n"
        "    Dict-like class based on ZARVO.\n"
        "    It can store integer values for unicode keys.\n",
    ),
    ("IntZARVO.__init__", "whole", INT_INIT_DOC),
    ("IntZARVO.get", "whole", "IntZARVO.get(self, key, default=None)" + GET_DOC),
    ("IntZARVO.get_value", "whole", "IntZARVO.get_value(self, unicode key) -> int"),
    ("IntZARVO.b_get_value", "whole", "IntZARVO.b_get_value(self, bytes key) -> int"),
    ("IntZARVO.prefixes", "same as", "ZARVO.prefixes"),
    ("IntZARVO.tobytes", "start", "ZARVO.tobytes"),
    (
        "IntCompletionZARVO",
        "whole",
        "IntCompletionZARVO(arg=None, input_is_sorted=False)\n\n"
        "    Dict-like class based on ZARVO.\n"
        "    It can store integer values for unicode keys and support key "
        "completion.\n",
    ),
    ("IntCompletionZARVO.__init__", "whole", INT_INIT_DOC),
    (
        "IntCompletionZARVO.get",
        "whole",
        "IntCompletionZARVO.get(self, key, default=None)" + GET_DOC,
    ),
    (
        "IntCompletionZARVO.get_value",
        "whole",
        "IntCompletionZARVO.get_value(self, unicode key) -> int",
    ),
    (
        "IntCompletionZARVO.b_get_value",
        "whole",
        "IntCompletionZARVO.b_get_value(self, bytes key) -> int",
    ),
    (
        "IntCompletionZARVO.items",
        "whole",
        "IntCompletionZARVO.items(self, unicode prefix=u'') -> list",
    ),
    (
        "IntCompletionZARVO.iteritems",
        "whole",
        "IntCompletionZARVO.iteritems(self, unicode prefix=u'')",
    ),
    (
        "IntCompletionZARVO.values",
        "first line",
        "IntCompletionZARVO.values(self, unicode prefix=u'') -> list",
    ),
    ("IntCompletionZARVO.values", "has", "in the order of items()"),
    (
        "IntCompletionZARVO.itervalues",
        "first line",
        "IntCompletionZARVO.itervalues(self, unicode prefix=u'')",
    ),
    ("IntCompletionZARVO.keys", "whole", "CompletionZARVO.keys(self, unicode prefix=u'') -> list"),
    ("IntCompletionZARVO.load", "start", "CompletionZARVO.load"),
    (
        "BytesZARVO",
        "start",
        "BytesZARVO(arg=None, input_is_sorted=False, "
        "bytes payload_separator=PAYLOAD_SEPARATOR)\n\n",
    ),
    ("BytesZARVO.__init__", "has", "(unicode_key, bytes_payload)"),
    (
        "BytesZARVO.get",
        "start",
        "BytesZARVO.get(self, key, default=None)\n\n"
        "Return a list of payloads (as byte objects) for a given key",
    ),
    (
        "BytesZARVO._raw_key",
        "first line",
        "BytesZARVO._raw_key(self, unicode key, bytes payload) -> bytes",
    ),
    ("BytesZARVO.b_has_key", "first line", "BytesZARVO.b_has_key(self, bytes key) -> bool"),
    ("BytesZARVO.get_value", "first line", "BytesZARVO.get_value(self, unicode key) -> list"),
    ("BytesZARVO.b_get_value", "first line", "BytesZARVO.b_get_value(self, bytes key) -> list"),
    ("BytesZARVO.load", "first line", "BytesZARVO.load(self, path)"),
    ("BytesZARVO.frombytes", "first line", "BytesZARVO.frombytes(self, bytes data)"),
    ("BytesZARVO.keys", "first line", "BytesZARVO.keys(self, unicode prefix=u'') -> list"),
    ("BytesZARVO.iterkeys", "first line", "BytesZARVO.iterkeys(self, unicode prefix=u'')"),
    ("BytesZARVO.items", "first line", "BytesZARVO.items(self, unicode prefix=u'') -> list"),
    ("BytesZARVO.iteritems", "first line", "BytesZARVO.iteritems(self, unicode prefix=u'')"),
    ("BytesZARVO.values", "first line", "BytesZARVO.values(self, unicode prefix=u'') -> list"),
    ("BytesZARVO.values", "has", "in the order of\nitems()"),
    ("BytesZARVO.itervalues", "first line", "BytesZARVO.itervalues(self, unicode prefix=u'')"),
    (
        "BytesZARVO.similar_items",
        "first line",
        "BytesZARVO.similar_items(self, unicode key, dict replaces) -> list",
    ),
    (
        "BytesZARVO.similar_item_values",
        "first line",
        "BytesZARVO.similar_item_values(self, unicode key, dict replaces) -> list",
    ),
    (
        "RecordZARVO",
        "start",
        "RecordZARVO(fmt, arg=None, input_is_sorted=False, "
        "bytes payload_separator=PAYLOAD_SEPARATOR)\n\n",
    ),
    ("RecordZARVO", "has", "struct"),
    ("RecordZARVO", "has", "format-strings"),
    ("RecordZARVO.__init__", "has", "struct.pack(fmt, *data_tuple)"),
    ("RecordZARVO.items", "whole", "RecordZARVO.items(self, unicode prefix=u'') -> list"),
    ("RecordZARVO.iteritems", "whole", "RecordZARVO.iteritems(self, unicode prefix=u'')"),
    ("RecordZARVO.values", "first line", "RecordZARVO.values(self, unicode prefix=u'') -> list"),
    ("RecordZARVO.values", "has", "unpacked"),
    ("RecordZARVO.itervalues", "first line", "RecordZARVO.itervalues(self, unicode prefix=u'')"),
]


def module_object(name):
    return functools.reduce(getattr, name.split("."), zarvo)


@pytest.mark.parametrize(
    "name, check, expected", CASES, ids=[f"{name}:{check}" for name, check, _ in CASES]
)
def test_docstring(name, check, expected):
    doc = module_object(name).__doc__
    if check == "whole":
        assert doc == expected
    elif check == "first line":
        assert doc.split("\n")[0] == expected
    elif check == "later lines":
        assert doc.split("\n")[1:] == expected
    elif check == "start":
        assert doc.startswith(expected)
    elif check == "has":
        assert expected in doc
    else:
        assert check == "same as"
        assert doc == module_object(expected).__doc__
