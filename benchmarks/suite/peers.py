"""The structures compared, and how each is built, saved and loaded.

Every implementation answers for a few kinds of structure:

- keys: a set of keys (membership, `prefixes`);
- completion: keys listed below a prefix;
- int: an integer per key; int-completion: the same, listed below a prefix;
- bytes: one short byte payload per key; record: one (H, H) record per key.

`build(kind, data, presorted)` returns None for a kind an implementation
does not offer. The same functions serve the child processes that measure
memory, so they import their modules only when called.
"""

import functools
import importlib
import importlib.metadata
import importlib.util
import pickle
import struct

RECORD_FORMAT = "<HH"
KINDS = ("keys", "completion", "int", "int-completion", "bytes", "record")


class BuildData:
    """The inputs of every build, each made on first use and kept, so that
    timing and memory figures never include preparing them."""

    def __init__(self, keys, sorted_keys=None):
        self.keys = keys
        if sorted_keys is not None:
            self.sorted_keys = sorted_keys

    @functools.cached_property
    def sorted_keys(self):
        return sorted(self.keys)

    @functools.cached_property
    def index(self):
        return {k: i for i, k in enumerate(self.sorted_keys)}

    @functools.cached_property
    def pairs(self):
        index = self.index
        return [(k, index[k]) for k in self.keys]

    @functools.cached_property
    def sorted_pairs(self):
        return [(k, i) for i, k in enumerate(self.sorted_keys)]

    @functools.cached_property
    def payload_pairs(self):
        return [(k, payload(v)) for k, v in self.pairs]

    @functools.cached_property
    def sorted_payload_pairs(self):
        return [(k, payload(v)) for k, v in self.sorted_pairs]

    @functools.cached_property
    def record_pairs(self):
        return [(k, record(k, v)) for k, v in self.pairs]

    @functools.cached_property
    def sorted_record_pairs(self):
        return [(k, record(k, v)) for k, v in self.sorted_pairs]

    @functools.cached_property
    def encoded_sorted(self):
        return [k.encode("utf-8") for k in self.sorted_keys]

    @functools.cached_property
    def alphabet(self):
        return "".join(sorted(set("".join(self.sorted_keys))))

    def prepare(self, names):
        for name in names:
            getattr(self, name)


def input_of(kind, presorted):
    """The BuildData attribute a build of this kind starts from."""
    base = {
        "keys": "keys",
        "completion": "keys",
        "int": "pairs",
        "int-completion": "pairs",
        "bytes": "payload_pairs",
        "record": "record_pairs",
    }[kind]
    if not presorted:
        return base
    return "sorted_" + base if base != "keys" else "sorted_keys"


def payload(value):
    return struct.pack("<I", value)


def record(key, value):
    return (len(key) & 0xFFFF, value & 0xFFFF)


class Impl:
    """One column of the tables."""

    name = ""
    distribution = ""  # the package whose version is reported
    module = ""  # the module that must import
    kinds = KINDS  # the kinds it offers

    def available(self):
        return importlib.util.find_spec(self.module) is not None

    def version(self):
        try:
            return importlib.metadata.version(self.distribution)
        except importlib.metadata.PackageNotFoundError:
            return "unknown"

    def build(self, kind, data, presorted=False):
        raise NotImplementedError

    def needs(self, kind, presorted):
        """The BuildData attributes that build() reads."""
        return [input_of(kind, presorted)]

    def canonical(self, kind):
        """The kind whose structure serves this one too (built once)."""
        return kind

    # Whether the structure queried is built from sorted input (the same
    # structure, sooner).
    query_presorted = False

    # Persistence; the defaults pickle the object.
    def save(self, kind, obj, path):
        with open(path, "wb") as f:
            pickle.dump(obj, f, protocol=pickle.HIGHEST_PROTOCOL)

    def load(self, kind, path):
        with open(path, "rb") as f:
            return pickle.load(f)

    def tobytes(self, kind, obj):
        return pickle.dumps(obj, protocol=pickle.HIGHEST_PROTOCOL)

    def frombytes(self, kind, data):
        return pickle.loads(data)

    def mmap(self, kind, path):
        return None


class Zarvo(Impl):
    name = "zarvo"
    distribution = "zarvo"
    module = "zarvo"
    CLASSES = {
        "keys": "ZARVO",
        "completion": "CompletionZARVO",
        "int": "IntZARVO",
        "int-completion": "IntCompletionZARVO",
        "bytes": "BytesZARVO",
        "record": "RecordZARVO",
    }

    @staticmethod
    def has_class(kind):
        zarvo = importlib.import_module("zarvo")
        return hasattr(zarvo, Zarvo.CLASSES[kind])

    def empty(self, kind):
        cls = getattr(importlib.import_module("zarvo"), self.CLASSES[kind])
        return cls(RECORD_FORMAT) if kind == "record" else cls()

    def build(self, kind, data, presorted=False):
        if not self.has_class(kind):
            return None
        cls = getattr(importlib.import_module("zarvo"), self.CLASSES[kind])
        arg = getattr(data, input_of(kind, presorted))
        if kind == "record":
            return cls(RECORD_FORMAT, arg, input_is_sorted=presorted)
        return cls(arg, input_is_sorted=presorted)

    def save(self, kind, obj, path):
        obj.save(path)

    def load(self, kind, path):
        obj = self.empty(kind)
        obj.load(path)
        return obj

    def tobytes(self, kind, obj):
        return obj.tobytes()

    def frombytes(self, kind, data):
        obj = self.empty(kind)
        obj.frombytes(data)
        return obj

    def mmap(self, kind, path):
        obj = self.empty(kind)
        if not hasattr(obj, "mmap"):
            return None
        obj.mmap(path)
        return obj

    def frombuffer(self, kind, buffer):
        obj = self.empty(kind)
        if not hasattr(obj, "frombuffer"):
            return None
        obj.frombuffer(buffer)
        return obj


class Builtin(Impl):
    """set, dict and a sorted list: what a program has without a library."""

    name = "set/dict"
    module = "pickle"
    kinds = ("keys", "completion", "int", "int-completion", "bytes", "record")

    def version(self):
        import platform

        return f"CPython {platform.python_version()}"

    def build(self, kind, data, presorted=False):
        arg = getattr(data, input_of(kind, presorted))
        if kind == "keys":
            return set(arg)
        if kind == "completion":
            return list(arg) if presorted else sorted(arg)
        if kind in ("int", "int-completion"):
            return dict(arg)
        if kind in ("bytes", "record"):
            return {k: [p] for k, p in arg}
        return None


class Marisa(Impl):
    name = "marisa-trie"
    distribution = "marisa-trie"
    module = "marisa_trie"

    def build(self, kind, data, presorted=False):
        import marisa_trie

        if kind in ("keys", "completion", "int", "int-completion"):
            # Trie gives each key an id: its integer per key.
            return marisa_trie.Trie(getattr(data, input_of("keys", presorted)))
        arg = getattr(data, input_of(kind, presorted))
        if kind == "bytes":
            return marisa_trie.BytesTrie(arg)
        return marisa_trie.RecordTrie(RECORD_FORMAT, arg)

    def needs(self, kind, presorted):
        if kind in ("bytes", "record"):
            return [input_of(kind, presorted)]
        return [input_of("keys", presorted)]

    def canonical(self, kind):
        return kind if kind in ("bytes", "record") else "keys"

    def empty(self, kind):
        import marisa_trie

        if kind == "bytes":
            return marisa_trie.BytesTrie()
        if kind == "record":
            return marisa_trie.RecordTrie(RECORD_FORMAT)
        return marisa_trie.Trie()

    def save(self, kind, obj, path):
        obj.save(path)

    def load(self, kind, path):
        return self.empty(kind).load(path)

    def tobytes(self, kind, obj):
        return obj.tobytes()

    def frombytes(self, kind, data):
        return self.empty(kind).frombytes(data)

    def mmap(self, kind, path):
        return self.empty(kind).mmap(path)


class Datrie(Impl):
    name = "datrie"
    distribution = "datrie"
    module = "datrie"
    kinds = ("keys", "completion", "int", "int-completion")
    query_presorted = True

    def build(self, kind, data, presorted=False):
        import datrie

        if kind not in ("keys", "completion", "int", "int-completion"):
            return None
        trie = datrie.BaseTrie(data.alphabet)
        for key, value in getattr(data, input_of("int", presorted)):
            trie[key] = value
        return trie

    def needs(self, kind, presorted):
        return [input_of("int", presorted), "alphabet"]

    def canonical(self, kind):
        return "keys"

    def save(self, kind, obj, path):
        obj.save(path)

    def load(self, kind, path):
        import datrie

        return datrie.BaseTrie.load(path)


class Dartsclone(Impl):
    """A double-array trie of byte keys; queries are given as bytes."""

    name = "dartsclone"
    distribution = "dartsclone"
    module = "dartsclone"
    kinds = ("keys", "int", "int-completion")

    def build(self, kind, data, presorted=False):
        import dartsclone

        if kind not in self.kinds:
            return None
        # It takes sorted bytes only: encoding and sorting are the caller's
        # part of an unsorted build. Values are the ranks in byte order, as
        # for every other integer map here; a key set stores none.
        if presorted:
            keys = data.encoded_sorted
        else:
            keys = sorted(k.encode("utf-8") for k in data.keys)
        values = list(range(len(keys))) if kind != "keys" else None
        array = dartsclone.DoubleArray()
        array.build(keys, values=values)
        return array

    def needs(self, kind, presorted):
        return ["encoded_sorted" if presorted else "keys"]

    def canonical(self, kind):
        return "keys" if kind == "keys" else "int"

    def save(self, kind, obj, path):
        obj.save(path)

    def load(self, kind, path):
        import dartsclone

        array = dartsclone.DoubleArray()
        array.open(path)
        return array

    def tobytes(self, kind, obj):
        return obj.array()

    def frombytes(self, kind, data):
        import dartsclone

        array = dartsclone.DoubleArray()
        array.set_array(data)
        return array


class Ahocorasick(Impl):
    name = "pyahocorasick"
    distribution = "pyahocorasick"
    module = "ahocorasick"
    kinds = ("keys", "completion", "int", "int-completion")

    def build(self, kind, data, presorted=False):
        import ahocorasick

        if kind not in ("keys", "completion", "int", "int-completion"):
            return None
        automaton = ahocorasick.Automaton(ahocorasick.STORE_INTS)
        add = automaton.add_word
        for key, value in getattr(data, input_of("int", presorted)):
            add(key, value)
        return automaton

    def needs(self, kind, presorted):
        return [input_of("int", presorted)]

    def canonical(self, kind):
        return "keys"


IMPLS = [Zarvo(), Builtin(), Marisa(), Datrie(), Dartsclone(), Ahocorasick()]
BY_NAME = {impl.name: impl for impl in IMPLS}


def available_impls(names=None):
    chosen = IMPLS if names is None else [BY_NAME[n] for n in names]
    return [impl for impl in chosen if impl.available()]
