"""A short run over every class and every public method, for a leak check
under valgrind (scripts/valgrind-check.sh): whatever the module allocates
must be released by the time the objects are gone."""

import gc
import io
import os
import pickle
import sys
import tempfile

import zarvo

KEYS = ["a", "ab", "abc", "b", "ba", "bab", "é", "\u4e2d", "\U0001f600"]
TABLE = zarvo.ZARVO.compile_replaces({"a": "b", "é": "e"})


def build(cls, keys=KEYS):
    if cls is zarvo.RecordZARVO:
        return cls("<HB", [(k, (i, len(k))) for i, k in enumerate(keys)])
    if cls is zarvo.BytesZARVO:
        return cls([(k, k.encode() * 3) for k in keys])
    if cls in (zarvo.IntZARVO, zarvo.IntCompletionZARVO):
        return cls({k: i for i, k in enumerate(keys)})
    return cls(keys)


def empty(cls):
    return cls("<HB") if cls is zarvo.RecordZARVO else cls()


def quietly(call, *args):
    try:
        result = call(*args)
        if hasattr(result, "__next__"):
            next(result, None)  # abandoned after one step
    except Exception:
        pass


def exercise(cls, path):
    obj = build(cls)
    image = obj.tobytes()
    for p in ["", "a", "ab", "x", "é", "\ud800", None, b"a", 5]:
        for name in [
            "has_key",
            "b_has_key",
            "prefixes",
            "b_prefixes",
            "iterprefixes",
            "matches",
            "itermatches",
            "tokenize",
            "itertokenize",
            "keys",
            "iterkeys",
            "has_keys_with_prefix",
            "items",
            "iteritems",
            "get",
            "get_value",
            "b_get_value",
            "__getitem__",
            "__contains__",
        ]:
            if hasattr(obj, name):
                quietly(getattr(obj, name), p)
        quietly(obj.similar_keys, p, TABLE)
        if hasattr(obj, "similar_items"):
            quietly(obj.similar_items, p, TABLE)
            quietly(obj.similar_item_values, p, TABLE)
            quietly(obj._raw_key, p, b"x")
    for name in ["iterkeys", "iteritems"]:
        if hasattr(obj, name):
            list(getattr(obj, name)(""))
    list(obj.iterprefixes("abc"))
    list(obj.itermatches("xabé\u4e2d"))
    list(obj.itertokenize("xabé\u4e2d"))
    if hasattr(obj, "_transitions"):
        obj._transitions()
    obj._size(), obj._total_size(), obj._file_size()
    empty(cls).frombytes(image)
    quietly(empty(cls).frombytes, image[: len(image) // 2])
    obj.save(path)
    empty(cls).load(path)
    quietly(empty(cls).load, path + ".missing")
    empty(cls).read(io.BytesIO(image))
    obj.write(io.BytesIO())
    obj.__reduce__()
    if cls is not zarvo.RecordZARVO:
        pickle.loads(pickle.dumps(obj))
    if hasattr(obj, "frombuffer"):
        empty(cls).frombuffer(image)
        quietly(empty(cls).frombuffer, image[:7])
    if hasattr(obj, "mmap"):
        mapped = empty(cls).mmap(path)
        list(mapped.iterprefixes("abc"))
        del mapped
    quietly(build, cls, ["b", "a", ""])
    g = obj.iterprefixes("abc")
    next(g)
    obj.frombytes(build(cls, ["x", "xy"]).tobytes())
    list(g)


def main():
    sys.unraisablehook = lambda report: None
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "image")
        for cls in [
            zarvo.ZARVO,
            zarvo.CompletionZARVO,
            zarvo.IntZARVO,
            zarvo.IntCompletionZARVO,
            zarvo.BytesZARVO,
            zarvo.RecordZARVO,
        ]:
            for _ in range(3):
                exercise(cls, path)
    zarvo.ZARVO.compile_replaces({"a": "b"})
    gc.collect()
    print("exercised every class from", zarvo.__file__)


if __name__ == "__main__":
    main()
