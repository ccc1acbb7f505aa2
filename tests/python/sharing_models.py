"""What the tests of pickling, views and sizes share: a small object of
every class, one built from given keys, and what an object answers. The
fixtures name and sample (conftest.py) give one of each class."""

import zarvo

GOLDEN_OBJECTS = {
    "ZARVO": lambda: zarvo.ZARVO(["a", "ab", "b\u00e9"]),
    "CompletionZARVO": lambda: zarvo.CompletionZARVO(["a", "ab", "b\u00e9"]),
    "IntZARVO": lambda: zarvo.IntZARVO([("a", 1), ("ab", 2)]),
    "IntCompletionZARVO": lambda: zarvo.IntCompletionZARVO([("a", 1), ("ab", 2)]),
    "BytesZARVO": lambda: zarvo.BytesZARVO([("a", b"x"), ("ab", b"yz")]),
    "RecordZARVO": lambda: zarvo.RecordZARVO("<HI", [("a", (1, 2)), ("ab", (3, 4))]),
}


def build(name, keys):
    """An object of the class name holding keys, with values from a model."""
    keys = sorted(keys)
    if name in ("ZARVO", "CompletionZARVO"):
        return getattr(zarvo, name)(keys)
    if name in ("IntZARVO", "IntCompletionZARVO"):
        return getattr(zarvo, name)((k, i * 7) for i, k in enumerate(keys))
    if name == "BytesZARVO":
        return zarvo.BytesZARVO((k, k.encode()[::-1]) for k in keys)
    return zarvo.RecordZARVO("<HI", ((k, (i, len(k))) for i, k in enumerate(keys)))


def answers(obj, probes):
    """What the object says of every probe, in a form any class gives."""
    result = [(p in obj) for p in probes]
    if hasattr(obj, "keys"):
        result.append(obj.keys())
        result.append([obj.keys(p[:1]) for p in probes])
    if hasattr(obj, "get"):
        result.append([obj.get(p) for p in probes])
    return result
