"""Rows of serialized size, memory after loading, loading and pickling."""

import mmap
import os
import pickle

from . import memory, peers, timing
from .rows import Row, Skip, image, probed, structure, timed, valued

PICKLE = pickle.HIGHEST_PROTOCOL


SIZE_CALLS = {
    "keys": {
        "zarvo": "ZARVO",
        "set/dict": "pickled set",
        "marisa-trie": "Trie",
        "datrie": "BaseTrie",
        "dartsclone": "DoubleArray",
        "pyahocorasick": "pickled Automaton",
    },
    "completion": {
        "zarvo": "CompletionZARVO",
        "set/dict": "pickled sorted list",
        "marisa-trie": "Trie",
        "datrie": "BaseTrie",
        "pyahocorasick": "pickled Automaton",
    },
    "int": {
        "zarvo": "IntZARVO",
        "set/dict": "pickled dict",
        "marisa-trie": "Trie (key ids)",
        "datrie": "BaseTrie",
        "dartsclone": "DoubleArray with values",
        "pyahocorasick": "pickled Automaton",
    },
    "bytes": {
        "zarvo": "BytesZARVO",
        "set/dict": "pickled dict of lists",
        "marisa-trie": "BytesTrie",
    },
    "record": {
        "zarvo": "RecordZARVO",
        "set/dict": "pickled dict of lists",
        "marisa-trie": "RecordTrie",
    },
}


def size_row(kind):
    def value_of(ctx, row, impl):
        return os.path.getsize(image(ctx, impl, kind))

    return Row(
        f"size/{kind}",
        "Size and memory",
        f"serialized size, {peers.Zarvo.CLASSES[kind]}",
        "MB",
        valued(value_of),
        SIZE_CALLS[kind],
    )


def load_memory_row(kind):
    def measure_once(ctx, row, impl, dry_run=False):
        path = image(ctx, impl, kind)
        if dry_run:
            return None
        answer = memory.run_probe({"task": "load", "impl": impl, "kind": kind, "path": path})
        return answer["rss"]

    calls = {impl: f"load from a file: {what}" for impl, what in SIZE_CALLS[kind].items()}
    return Row(
        f"memory/{kind}",
        "Size and memory",
        f"memory after loading {peers.Zarvo.CLASSES[kind]} from a file (fresh process, RSS growth)",
        "MB",
        probed(measure_once),
        calls,
    )


# How the resident rows open an image: the method of the class, and the
# words of the row's label.
OPENED = {
    "load": ("load", "loading {} from a file"),
    "mmap": ("mmap", "mapping {}"),
    "buffer": ("frombuffer", "{}.frombuffer on bytes read before"),
    "mapped": ("frombuffer", "{}.frombuffer on a mapped file"),
}


def resident_row(kind, mode, part):
    """Memory a completion image adds in a fresh process once it has
    answered lookups and completions: private memory (part "anon", RssAnon)
    or the file pages mapped in (part "file", RssFile), which the page cache
    shares with every process mapping the file."""
    zclass = peers.Zarvo.CLASSES[kind]
    method, opened = OPENED[mode]

    def measure_once(ctx, row, impl, dry_run=False):
        path = image(ctx, impl, kind)
        if impl == "zarvo" and not hasattr(ctx.obj(impl, kind), method):
            raise Skip(f"{zclass}.{method} is not there yet")
        if dry_run:
            return None
        answer = memory.run_probe(
            {
                "task": "resident",
                "impl": impl,
                "kind": kind,
                "path": path,
                "mode": mode,
                "words": ctx.words_path,
                "lookups": memory.RESIDENT_LOOKUPS,
                "completions": memory.RESIDENT_COMPLETIONS,
            }
        )
        return answer[part]

    argument = {"load": "path", "mmap": "path", "buffer": "data", "mapped": "mmap.mmap(file)"}[mode]
    calls = {"zarvo": f"{zclass}().{method}({argument})"}
    if mode in ("load", "mmap"):
        calls["marisa-trie"] = f"Trie().{mode}(path)"
    what, figure = {
        "anon": ("private memory", "RssAnon"),
        "file": ("file pages mapped in", "RssFile"),
    }[part]
    return Row(
        f"resident/{kind}/{mode}/{part}",
        "Size and memory",
        f"{what} after {opened.format(zclass)}, "
        f"{memory.RESIDENT_LOOKUPS:,} lookups and "
        f"{memory.RESIDENT_COMPLETIONS} completions "
        f"(fresh process, {figure} growth)",
        "MB",
        probed(measure_once),
        calls,
    )


def sharing_row(mode, calls):
    def measure_once(ctx, row, impl, dry_run=False):
        path = image(ctx, impl, "keys")
        if mode == "mmap" and impl == "zarvo" and not hasattr(ctx.obj("zarvo", "keys"), "mmap"):
            raise Skip("ZARVO.mmap is not there yet")
        if dry_run:
            return None
        return memory.shared_memory(impl, "keys", path, mode, ctx.words_path)

    how = "mapping" if mode == "mmap" else "each loading"
    return Row(
        f"share/keys/{mode}",
        "Size and memory",
        f"{memory.SHARING_PROCESSES} processes {how} one ZARVO image, "
        "every key looked up (sum of PSS growth)",
        "MB",
        probed(measure_once, "share"),
        calls,
    )


def load_row(kind, source):
    zclass = peers.Zarvo.CLASSES[kind]

    def cases_of(ctx, row, impl):
        builder = peers.BY_NAME[impl]
        path = image(ctx, impl, kind)
        if source == "file":
            run = lambda: builder.load(kind, path)  # noqa: E731
        elif source == "bytes":
            data = builder.tobytes(kind, structure(ctx, impl, kind))
            run = lambda: builder.frombytes(kind, data)  # noqa: E731
        elif source == "mmap":
            if builder.mmap(kind, path) is None:
                raise Skip(f"{zclass}.mmap is not there yet")
            run = lambda: builder.mmap(kind, path)  # noqa: E731
        else:
            with open(path, "rb") as f:
                # Read or mapped before the clock starts: only the loading
                # is timed.
                data = (
                    f.read()
                    if source == "buffer"
                    else mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
                )
            if builder.frombuffer(kind, data) is None:
                raise Skip(f"{zclass}.frombuffer is not there yet")
            run = lambda: builder.frombuffer(kind, data)  # noqa: E731
        return timing.Case(impl, run, 1)

    calls = {
        "file": {
            "zarvo": f"{zclass}().load(path)",
            "set/dict": "pickle.load(file)",
            "marisa-trie": "Trie().load(path)",
            "datrie": "BaseTrie.load(path)",
            "dartsclone": "DoubleArray().open(path)",
            "pyahocorasick": "pickle.load(file)",
        },
        "bytes": {
            "zarvo": f"{zclass}().frombytes(data)",
            "set/dict": "pickle.loads(data)",
            "marisa-trie": "Trie().frombytes(data)",
            "dartsclone": "DoubleArray().set_array(data)",
            "pyahocorasick": "pickle.loads(data)",
        },
        "mmap": {"zarvo": f"{zclass}().mmap(path)", "marisa-trie": "Trie().mmap(path)"},
        "buffer": {"zarvo": f"{zclass}().frombuffer(data)"},
        "mapped": {"zarvo": f"{zclass}().frombuffer(mmap.mmap(file))"},
    }[source]
    if kind != "keys":
        calls.pop("dartsclone", None)
    if kind == "completion":
        calls.pop("set/dict", None)
    label = {
        "file": "from a file",
        "bytes": "from bytes",
        "mmap": "through mmap",
        "buffer": "from a buffer (no copy)",
        "mapped": "from a mapped file (frombuffer, no copy)",
    }[source]
    return Row(
        f"load/{kind}/{source}",
        "Loading",
        f"load {zclass} {label}",
        "ms/call",
        timed(cases_of, "load"),
        calls,
    )


def pickle_row(kind, direction):
    def cases_of(ctx, row, impl):
        obj = structure(ctx, impl, kind)
        if direction == "dumps":
            run = lambda: pickle.dumps(obj, PICKLE)  # noqa: E731
        else:
            data = pickle.dumps(obj, PICKLE)
            run = lambda: pickle.loads(data)  # noqa: E731
        return timing.Case(impl, run, 1)

    zclass = peers.Zarvo.CLASSES[kind]
    calls = {
        "zarvo": zclass,
        "set/dict": "set" if kind == "keys" else "sorted list",
        "marisa-trie": "Trie",
        "datrie": "BaseTrie",
        "pyahocorasick": "Automaton",
    }
    what = "pickling" if direction == "dumps" else "unpickling"
    return Row(
        f"pickle/{kind}/{direction}",
        "Pickling",
        f"{what} {zclass}",
        "ms/call",
        timed(cases_of, "load"),
        calls,
    )
