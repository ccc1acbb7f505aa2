"""The rows of the tables: what each implementation runs for each figure.

A row yields, for each implementation that offers the operation, a Case
(timed side by side, suite/timing.py), a plain value (a size) or a list of
measurements taken in fresh processes (suite/memory.py). Rows whose
zarvo class or method is not there yet are kept with a note and no figures.

Figures are stored as costs: seconds per unit for times, bytes for sizes
and memory, so that "peer / zarvo" above 1 always means zarvo does better.
"""

import bisect
import itertools
import os
import pickle
import time

from . import memory, peers, queries, timing

PICKLE = pickle.HIGHEST_PROTOCOL


class Skip(Exception):
    """An implementation leaves a row out, for the reason given."""


class Row:
    def __init__(self, row_id, group, label, unit, measure, calls):
        self.id = row_id
        self.group = group
        self.label = label
        self.unit = unit          # how the report shows the cost
        self.measure = measure    # function(ctx, row) -> None, fills results
        self.calls = calls        # {impl: what it runs}, for the legend
        self.results = {}
        self.notes = {}
        self.skipped = {}
        self.extra = {}

    def as_dict(self):
        return {"id": self.id, "group": self.group, "label": self.label,
                "unit": self.unit, "calls": self.calls,
                "results": self.results, "notes": self.notes,
                "skipped": self.skipped, "extra": self.extra}


# --- loops ----------------------------------------------------------------

def make_run(body, **names):
    """A function running `body` with `names` bound as fast locals."""
    params = ", ".join(f"{n}={n}" for n in names)
    source = f"def run({params}):\n    " + body.replace("\n", "\n    ")
    scope = dict(names)
    exec(source, scope)  # noqa: S102 - the bodies are this module's own
    return scope["run"]


def query_loop(expression, items, **names):
    return make_run(f"for k in items:\n    {expression}", items=items, **names)


def set_prefixes(key_set, key):
    return [key[:i] for i in range(1, len(key) + 1) if key[:i] in key_set]


def sorted_below(sorted_keys, prefix):
    start = bisect.bisect_left(sorted_keys, prefix)
    end = bisect.bisect_left(sorted_keys, prefix + "\U0010ffff", start)
    return sorted_keys[start:end]


def set_similar(key_set, key, table):
    options = [(c, table[c]) if c in table else (c,) for c in key]
    return [v for v in map("".join, itertools.product(*options))
            if v in key_set]


# --- answers checked before timing ------------------------------------------

CHECK_SAMPLE = 200


def check(ctx, row, impl, answer, expected, items):
    """Compare an implementation's answers with the reference's on a sample;
    a difference becomes a note on the row (and a zarvo one a fault)."""
    wrong = 0
    sample = items[:CHECK_SAMPLE]
    for item in sample:
        try:
            ok = answer(item) == expected(item)
        except Exception:  # noqa: BLE001 - any failure counts as wrong
            ok = False
        wrong += not ok
    if wrong:
        row.notes[impl] = (f"answers differ from the reference on {wrong} "
                           f"of {len(sample)} sampled queries")
        if impl == "zarvo":
            ctx.faults.append(f"{row.label}: {row.notes[impl]}")


# --- measuring ----------------------------------------------------------------

def timed(cases_of, rounds_key="lookup", calibrate=True):
    """A row of cases timed side by side; cases_of(ctx, row, impl) gives a
    Case, None (the implementation is not in this row) or raises Skip."""
    def measure(ctx, row):
        cases = []
        for impl in ctx.impls:
            if impl.name not in row.calls:
                continue
            try:
                case = cases_of(ctx, row, impl.name)
            except Skip as skip:
                row.skipped[impl.name] = str(skip)
                continue
            if case is not None:
                cases.append(case)
        if not cases:
            return
        rounds = ctx.settings.rounds[rounds_key]
        row.results.update(timing.measure(cases, rounds, ctx.settings.min_time,
                                          calibrate))
    return measure


def valued(value_of):
    def measure(ctx, row):
        for impl in ctx.impls:
            if impl.name not in row.calls:
                continue
            try:
                value = value_of(ctx, row, impl.name)
            except Skip as skip:
                row.skipped[impl.name] = str(skip)
                continue
            row.results[impl.name] = timing.summary([value])
    return measure


def probed(measure_once, rounds_key="memory"):
    """Figures from fresh processes, taken in turns like timed rows."""
    def measure(ctx, row):
        names = []
        for impl in ctx.impls:
            if impl.name not in row.calls:
                continue
            wanted = ctx.settings.probe_impls
            if wanted is not None and impl.name not in wanted:
                continue
            try:
                measure_once(ctx, row, impl.name, dry_run=True)
            except Skip as skip:
                row.skipped[impl.name] = str(skip)
                continue
            names.append(impl.name)
        samples = {name: [] for name in names}
        for r in range(ctx.settings.rounds[rounds_key] if names else 0):
            shift = r % len(names)
            for name in names[shift:] + names[:shift]:
                samples[name].append(measure_once(ctx, row, name))
        for name, values in samples.items():
            row.results[name] = timing.summary(values)
    return measure


def structure(ctx, impl, kind):
    obj = ctx.obj(impl, kind)
    if obj is None:
        raise Skip(ctx.missing_reason(impl, kind))
    return obj


# --- build --------------------------------------------------------------------

# A datrie build from unsorted input slows down far more than linearly
# (minutes on some word lists): it is timed only when a tenth of the keys
# builds within this many seconds.
DATRIE_TRIAL_LIMIT = 2.0


def datrie_trial(ctx):
    tenth = peers.BuildData(ctx.data.keys[:len(ctx.data.keys) // 10])
    tenth.alphabet = ctx.data.alphabet
    tenth.prepare(["pairs"])
    start = time.perf_counter()
    peers.BY_NAME["datrie"].build("keys", tenth)
    return time.perf_counter() - start


def build_row(kind, presorted, calls):
    def cases_of(ctx, row, impl):
        if impl == "zarvo" and not peers.Zarvo.has_class(kind):
            raise Skip(ctx.missing_reason(impl, kind))
        builder = peers.BY_NAME[impl]
        if impl == "datrie" and not presorted:
            trial = datrie_trial(ctx)
            if trial > DATRIE_TRIAL_LIMIT:
                raise Skip(f"a tenth of the keys took {trial:.1f} s from "
                           "unsorted input; the whole set takes minutes")
        ctx.data.prepare(builder.needs(kind, presorted))
        return timing.Case(impl, lambda: builder.build(kind, ctx.data,
                                                       presorted),
                           len(ctx.data.keys))
    order = "sorted input" if presorted else "an unsorted list"
    zclass = peers.Zarvo.CLASSES[kind]
    return Row(f"build/{kind}/{'sorted' if presorted else 'unsorted'}",
               "Build", f"build {zclass} from {order}", "keys/s",
               timed(cases_of, "build", calibrate=False), calls)


def build_rows():
    keys_calls = {
        "zarvo": "ZARVO(keys)", "set/dict": "set(keys)",
        "marisa-trie": "Trie(keys)", "datrie": "trie[key] = value, per key",
        "dartsclone": "build(sorted(encoded keys))",
        "pyahocorasick": "add_word(key, value), per key"}
    sorted_calls = dict(keys_calls, zarvo="ZARVO(keys, input_is_sorted=True)",
                        dartsclone="build(encoded keys)")
    # datrie and pyahocorasick build the same structure for every kind, and
    # slowly: they are timed in the rows of ZARVO only.
    completion_calls = {
        "zarvo": "CompletionZARVO(keys)", "set/dict": "sorted(keys)",
        "marisa-trie": "Trie(keys)"}
    completion_sorted = dict(
        completion_calls, zarvo="CompletionZARVO(keys, input_is_sorted=True)",
        **{"set/dict": "list(keys)"})
    int_calls = {
        "zarvo": "IntZARVO(pairs)", "set/dict": "dict(pairs)",
        "dartsclone": "build(sorted(encoded keys), values)"}
    bytes_calls = {"zarvo": "BytesZARVO(pairs)",
                   "set/dict": "{key: [payload]}",
                   "marisa-trie": "BytesTrie(pairs)"}
    record_calls = {"zarvo": "RecordZARVO('<HH', pairs)",
                    "set/dict": "{key: [record]}",
                    "marisa-trie": "RecordTrie('<HH', pairs)"}
    return [build_row("keys", False, keys_calls),
            build_row("keys", True, sorted_calls),
            build_row("completion", False, completion_calls),
            build_row("completion", True, completion_sorted),
            build_row("int", False, int_calls),
            build_row("bytes", False, bytes_calls),
            build_row("record", False, record_calls)]


def probe_build_row(presorted, calls):
    """Build time and peak memory of building, in fresh processes."""
    def measure_once(ctx, row, impl, dry_run=False):
        if impl == "zarvo" and not peers.Zarvo.has_class("keys"):
            raise Skip(ctx.missing_reason(impl, "keys"))
        if dry_run:
            return None
        answer = memory.run_probe({
            "task": "build", "impl": impl, "kind": "keys",
            "dataset": ctx.dataset.name, "cache_dir": ctx.cache_dir,
            "presorted": presorted})
        ctx.build_probe[(row.id, impl)].append(answer)
        return answer["seconds"] / answer["keys"]

    order = "sorted" if presorted else "unsorted"
    row = Row(f"build/keys/{order}", "Build",
              f"build ZARVO from {'sorted input' if presorted else 'an unsorted list'}"
              " (fresh process)", "keys/s", probed(measure_once, "build"),
              calls)
    return row


def peak_rows_from(ctx, build_rows_done):
    """Peak-memory rows out of the build probes' answers."""
    made = []
    for row in build_rows_done:
        peak = Row(row.id.replace("build/", "peak/"), "Size and memory",
                   "peak memory of " + row.label.replace(" (fresh process)",
                                                         ""),
                   "MB", None, row.calls)
        peak.skipped = dict(row.skipped)
        for impl in row.results:
            answers = ctx.build_probe[(row.id, impl)]
            peak.results[impl] = timing.summary([a["peak"] for a in answers])
        made.append(peak)
    return made


# --- size and memory ----------------------------------------------------------

SIZE_CALLS = {
    "keys": {"zarvo": "ZARVO", "set/dict": "pickled set",
             "marisa-trie": "Trie", "datrie": "BaseTrie",
             "dartsclone": "DoubleArray", "pyahocorasick": "pickled Automaton"},
    "completion": {"zarvo": "CompletionZARVO", "set/dict": "pickled sorted list",
                   "marisa-trie": "Trie", "datrie": "BaseTrie",
                   "pyahocorasick": "pickled Automaton"},
    "int": {"zarvo": "IntZARVO", "set/dict": "pickled dict",
            "marisa-trie": "Trie (key ids)", "datrie": "BaseTrie",
            "dartsclone": "DoubleArray with values",
            "pyahocorasick": "pickled Automaton"},
    "bytes": {"zarvo": "BytesZARVO", "set/dict": "pickled dict of lists",
              "marisa-trie": "BytesTrie"},
    "record": {"zarvo": "RecordZARVO", "set/dict": "pickled dict of lists",
               "marisa-trie": "RecordTrie"},
}


def size_row(kind):
    def value_of(ctx, row, impl):
        return os.path.getsize(image(ctx, impl, kind))
    return Row(f"size/{kind}", "Size and memory",
               f"serialized size, {peers.Zarvo.CLASSES[kind]}", "MB",
               valued(value_of), SIZE_CALLS[kind])


def image(ctx, impl, kind):
    path = ctx.image(impl, kind)
    if path is None:
        raise Skip(ctx.missing_reason(impl, kind))
    return path


def load_memory_row(kind):
    def measure_once(ctx, row, impl, dry_run=False):
        path = image(ctx, impl, kind)
        if dry_run:
            return None
        answer = memory.run_probe({"task": "load", "impl": impl,
                                   "kind": kind, "path": path})
        return answer["rss"]
    calls = {impl: f"load from a file: {what}"
             for impl, what in SIZE_CALLS[kind].items()}
    return Row(f"memory/{kind}", "Size and memory",
               f"memory after loading {peers.Zarvo.CLASSES[kind]} from a file"
               " (fresh process, RSS growth)", "MB",
               probed(measure_once), calls)


def sharing_row(mode, calls):
    def measure_once(ctx, row, impl, dry_run=False):
        path = image(ctx, impl, "keys")
        if mode == "mmap" and impl == "zarvo" and not hasattr(
                ctx.obj("zarvo", "keys"), "mmap"):
            raise Skip("ZARVO.mmap is not there yet")
        if dry_run:
            return None
        return memory.shared_memory(impl, "keys", path, mode, ctx.words_path)
    how = "mapping" if mode == "mmap" else "each loading"
    return Row(f"share/keys/{mode}", "Size and memory",
               f"{memory.SHARING_PROCESSES} processes {how} one ZARVO image, "
               "every key looked up (sum of PSS growth)", "MB",
               probed(measure_once, "share"), calls)


# --- loading ----------------------------------------------------------------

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
                data = f.read()
            if builder.frombuffer(kind, data) is None:
                raise Skip(f"{zclass}.frombuffer is not there yet")
            run = lambda: builder.frombuffer(kind, data)  # noqa: E731
        return timing.Case(impl, run, 1)

    calls = {
        "file": {"zarvo": f"{zclass}().load(path)",
                 "set/dict": "pickle.load(file)",
                 "marisa-trie": "Trie().load(path)",
                 "datrie": "BaseTrie.load(path)",
                 "dartsclone": "DoubleArray().open(path)",
                 "pyahocorasick": "pickle.load(file)"},
        "bytes": {"zarvo": f"{zclass}().frombytes(data)",
                  "set/dict": "pickle.loads(data)",
                  "marisa-trie": "Trie().frombytes(data)",
                  "dartsclone": "DoubleArray().set_array(data)",
                  "pyahocorasick": "pickle.loads(data)"},
        "mmap": {"zarvo": f"{zclass}().mmap(path)",
                 "marisa-trie": "Trie().mmap(path)"},
        "buffer": {"zarvo": f"{zclass}().frombuffer(data)"},
    }[source]
    if kind != "keys":
        calls.pop("dartsclone", None)
    if kind == "completion":
        calls.pop("set/dict", None)
    label = {"file": "from a file", "bytes": "from bytes",
             "mmap": "through mmap", "buffer": "from a buffer (no copy)"}[source]
    return Row(f"load/{kind}/{source}", "Loading", f"load {zclass} {label}",
               "ms/call", timed(cases_of, "load"), calls)


# --- lookups ------------------------------------------------------------------

def contains_row(which):
    def cases_of(ctx, row, impl):
        obj = structure(ctx, impl, "keys")
        items = ctx.q.hits if which == "hits" else ctx.q.misses
        expected = which == "hits"
        if impl == "dartsclone":
            items = [k.encode("utf-8") for k in items]
            ex = obj.exact_match_search
            run = query_loop("ex(k)", items, ex=ex)
            answer = lambda k: ex(k)[0] != -1  # noqa: E731
        else:
            run = query_loop("k in obj", items, obj=obj)
            answer = lambda k: k in obj  # noqa: E731
        check(ctx, row, impl, answer, lambda k: expected, items)
        return timing.Case(impl, run, len(items))
    calls = {"zarvo": "key in ZARVO", "set/dict": "key in set",
             "marisa-trie": "key in Trie", "datrie": "key in BaseTrie",
             "dartsclone": "exact_match_search(encoded key)",
             "pyahocorasick": "key in Automaton"}
    return Row(f"contains/{which}", "Lookups", f"__contains__, {which}",
               "ns/query", timed(cases_of), calls)


MAP_KINDS = {"int": "IntZARVO", "int-completion": "IntCompletionZARVO",
             "bytes": "BytesZARVO", "record": "RecordZARVO"}


def expected_value(ctx, kind, key):
    value = ctx.data.index[key]
    if kind in ("int", "int-completion"):
        return value
    if kind == "bytes":
        return [peers.payload(value)]
    return [peers.record(key, value)]


def lookup_row(kind, which):
    """obj[key] for hits, obj.get(key) for misses."""
    def cases_of(ctx, row, impl):
        obj = structure(ctx, impl, kind)
        hits = which == "hits"
        items = ctx.q.hits if hits else ctx.q.misses
        if impl == "dartsclone":
            items = [k.encode("utf-8") for k in items]
            ex = obj.exact_match_search
            run = query_loop("ex(k)", items, ex=ex)
            answer = lambda k: ex(k)[0]  # noqa: E731
            expected = ((lambda k: ctx.data.index[k.decode("utf-8")]) if hits
                        else (lambda k: -1))
        else:
            if impl == "pyahocorasick":
                # No obj[key]; get() raises KeyError without a default.
                run = query_loop("obj.get(k, None)", items, obj=obj)
                answer = lambda k: obj.get(k, None)  # noqa: E731
            elif hits:
                run = query_loop("obj[k]", items, obj=obj)
                answer = lambda k: obj[k]  # noqa: E731
            else:
                run = query_loop("obj.get(k)", items, obj=obj)
                answer = lambda k: obj.get(k)  # noqa: E731
            expected = ((lambda k: expected_value(ctx, kind, k)) if hits
                        else (lambda k: None))
            if impl == "marisa-trie" and kind in ("int", "int-completion"):
                # Its integer per key is the key's id, not our value.
                answer = (lambda k: isinstance(obj[k], int)) if hits else answer
                expected = (lambda k: True) if hits else expected
        check(ctx, row, impl, answer, expected, items)
        return timing.Case(impl, run, len(items))

    zclass = MAP_KINDS[kind]
    op = "obj[key]" if which == "hits" else "obj.get(key)"
    if kind in ("int", "int-completion"):
        calls = {"zarvo": f"{zclass} {op}", "set/dict": f"dict {op}",
                 "marisa-trie": f"Trie {op} (key id)",
                 "datrie": f"BaseTrie {op}",
                 "dartsclone": "exact_match_search(encoded key)",
                 "pyahocorasick": "Automaton.get(key, None)"}
    else:
        peer = "BytesTrie" if kind == "bytes" else "RecordTrie"
        calls = {"zarvo": f"{zclass} {op}",
                 "set/dict": f"dict of one-element lists {op}",
                 "marisa-trie": f"{peer} {op}"}
    method = "__getitem__" if which == "hits" else "get"
    return Row(f"lookup/{kind}/{which}", "Lookups",
               f"{zclass}.{method}, {which}", "ns/query", timed(cases_of),
               calls)


def prefixes_row(which):
    def cases_of(ctx, row, impl):
        obj = structure(ctx, impl, "keys")
        items = {"hits": ctx.q.prefix_hits, "misses": ctx.q.prefix_misses,
                 "mixed": ctx.q.prefix_mixed}[which]
        key_set = ctx.obj("set/dict", "keys")
        expected = lambda k: set_prefixes(key_set, k)  # noqa: E731
        if impl == "set/dict":
            run = query_loop("pf(obj, k)", items, obj=obj, pf=set_prefixes)
            answer = lambda k: set_prefixes(obj, k)  # noqa: E731
        elif impl == "dartsclone":
            cps = obj.common_prefix_search
            run = query_loop("cps(k)", [k.encode("utf-8") for k in items],
                             cps=cps)

            def answer(k):
                b = k.encode("utf-8")
                return [b[:n].decode("utf-8") for _, n in cps(b)]
        else:
            run = query_loop("obj.prefixes(k)", items, obj=obj)
            answer = lambda k: obj.prefixes(k)  # noqa: E731
        check(ctx, row, impl, answer, expected, items)
        return timing.Case(impl, run, len(items))
    calls = {"zarvo": "ZARVO.prefixes(key)",
             "set/dict": "[key[:i] for i in ... if key[:i] in set]",
             "marisa-trie": "Trie.prefixes(key)",
             "datrie": "BaseTrie.prefixes(key)",
             "dartsclone": "common_prefix_search(encoded key) (lengths only)"}
    return Row(f"prefixes/{which}", "Prefixes", f"prefixes, {which}",
               "ns/query", timed(cases_of), calls)


# --- completion -------------------------------------------------------------

def completion_row(method, kind, target):
    """keys(prefix) or items(prefix) over a prefix set; cost per result key,
    or per call for prefixes with no result."""
    zclass = peers.Zarvo.CLASSES[kind] if kind in peers.Zarvo.CLASSES else ""

    def prefix_set(ctx):
        if target is None:
            return ctx.q.no_completion
        return ctx.q.completions.get(target, [])

    def cases_of(ctx, row, impl):
        obj = structure(ctx, impl, kind)
        items = prefix_set(ctx)
        if not items:
            raise Skip("no prefix set with that average in this dataset")
        reference = ctx.data.sorted_keys
        total = sum(len(sorted_below(reference, p)) for p in items)
        units = total if target is not None else len(items)
        row.extra["mean_results"] = total / len(items)
        if method == "keys":
            expected = lambda p: sorted_below(reference, p)  # noqa: E731
        else:
            # One entry per key: its value, payload or record.
            def expected(p):
                pairs = [(k, expected_value(ctx, kind, k))
                         for k in sorted_below(reference, p)]
                if kind in ("bytes", "record"):
                    pairs = [(k, v[0]) for k, v in pairs]
                return pairs
        if impl == "set/dict":
            run = query_loop("below(obj, k)", items, obj=obj,
                             below=sorted_below)
            answer = lambda p: sorted_below(obj, p)  # noqa: E731
        elif impl == "pyahocorasick":
            run = query_loop(f"list(obj.{method}(k))", items, obj=obj)
            answer = lambda p: sorted(getattr(obj, method)(p))  # noqa: E731
        else:
            run = query_loop(f"obj.{method}(k)", items, obj=obj)
            call = getattr(obj, method)
            # zarvo must list in byte order; the peers are compared as sets.
            answer = call if impl == "zarvo" else (
                lambda p: sorted(call(p)))
        if impl == "marisa-trie" and kind == "int-completion":
            # Its integer per key is the key's id, not our value.
            answer = lambda p: sorted(k for k, _ in obj.items(p))  # noqa: E731
            expected = lambda p: sorted_below(reference, p)  # noqa: E731
        check(ctx, row, impl, answer, expected, items)
        return timing.Case(impl, run, units)

    if method == "keys":
        calls = {"zarvo": f"{zclass}.keys(prefix)",
                 "set/dict": "sorted list, bisect and slice",
                 "marisa-trie": "Trie.keys(prefix)",
                 "datrie": "BaseTrie.keys(prefix)",
                 "pyahocorasick": "list(Automaton.keys(prefix))"}
    elif kind == "int-completion":
        calls = {"zarvo": f"{zclass}.items(prefix)",
                 "marisa-trie": "Trie.items(prefix) (key ids)",
                 "datrie": "BaseTrie.items(prefix)",
                 "pyahocorasick": "list(Automaton.items(prefix))"}
    else:
        peer = "BytesTrie" if kind == "bytes" else "RecordTrie"
        calls = {"zarvo": f"{zclass}.items(prefix)",
                 "marisa-trie": f"{peer}.items(prefix)"}
    if target is None:
        what, unit, tag = "no result", "ns/query", "none"
    else:
        what, unit, tag = f"about {target} results", "ns/key", str(target)
    return Row(f"{method}/{kind}/{tag}", "Completion",
               f"{zclass}.{method}(prefix), {what}", unit, timed(cases_of),
               calls)


def iterkeys_row():
    def cases_of(ctx, row, impl):
        obj = structure(ctx, impl, "completion")
        body = {"zarvo": "for k in obj.iterkeys():\n    pass",
                "set/dict": "for k in obj:\n    pass",
                "marisa-trie": "for k in obj.iterkeys():\n    pass",
                "datrie": "for k in obj:\n    pass",
                "pyahocorasick": "for k in obj.keys():\n    pass"}[impl]
        return timing.Case(impl, make_run(body, obj=obj), len(ctx.data.keys))
    calls = {"zarvo": "CompletionZARVO.iterkeys()",
             "set/dict": "iterating a sorted list",
             "marisa-trie": "Trie.iterkeys()", "datrie": "iterating BaseTrie",
             "pyahocorasick": "Automaton.keys()"}
    return Row("iterkeys", "Completion", "iterkeys(), every key", "ns/key",
               timed(cases_of), calls)


def similar_row():
    def cases_of(ctx, row, impl):
        items = ctx.q.umlaut_queries
        if not items:
            raise Skip("no keys with umlauts")
        key_set = ctx.obj("set/dict", "keys")
        expected = lambda k: sorted(set_similar(  # noqa: E731
            key_set, k, queries.UMLAUTS))
        if impl == "zarvo":
            obj = structure(ctx, impl, "keys")
            table = obj.compile_replaces(queries.UMLAUTS)
            run = query_loop("obj.similar_keys(k, t)", items, obj=obj, t=table)
            answer = lambda k: sorted(obj.similar_keys(k, table))  # noqa: E731
        else:
            run = query_loop("sim(obj, k, t)", items, obj=key_set,
                             sim=set_similar, t=queries.UMLAUTS)
            answer = expected
        check(ctx, row, impl, answer, expected, items)
        return timing.Case(impl, run, len(items))
    calls = {"zarvo": "ZARVO.similar_keys(key, compiled umlaut table)",
             "set/dict": "every variant through itertools.product, in set"}
    return Row("similar_keys", "Similar keys",
               "similar_keys, umlauts written without them", "µs/call",
               timed(cases_of), calls)


# --- pickling ---------------------------------------------------------------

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
    calls = {"zarvo": zclass, "set/dict": "set" if kind == "keys" else
             "sorted list", "marisa-trie": "Trie", "datrie": "BaseTrie",
             "pyahocorasick": "Automaton"}
    what = "pickling" if direction == "dumps" else "unpickling"
    return Row(f"pickle/{kind}/{direction}", "Pickling", f"{what} {zclass}",
               "ms/call", timed(cases_of, "load"), calls)


# --- the whole table ----------------------------------------------------------

# The similar-key rows need keys with umlauts: the German list (and the
# smoke set, which has a few).
SIMILAR_DATASETS = ("wngerman", "smoke")


def regular_rows(dataset_name):
    rows = build_rows()
    rows += [size_row(kind) for kind in ("keys", "completion", "int",
                                         "bytes", "record")]
    rows += [load_memory_row(kind) for kind in ("keys", "completion", "int",
                                                "bytes", "record")]
    rows += [sharing_row("mmap", {"zarvo": "ZARVO().mmap(path)",
                                  "marisa-trie": "Trie().mmap(path)"}),
             sharing_row("load", {"zarvo": "ZARVO().load(path)",
                                  "set/dict": "pickle.load(file)",
                                  "marisa-trie": "Trie().load(path)"})]
    for kind in ("keys", "completion"):
        rows += [load_row(kind, source)
                 for source in ("file", "bytes", "mmap", "buffer")]
    rows += [contains_row("hits"), contains_row("misses")]
    for kind in ("int", "int-completion", "bytes", "record"):
        rows += [lookup_row(kind, "hits"), lookup_row(kind, "misses")]
    rows += [prefixes_row(w) for w in ("hits", "misses", "mixed")]
    targets = list(queries.COMPLETION_TARGETS) + [None]
    rows += [completion_row("keys", "completion", t) for t in targets]
    rows += [completion_row("items", "int-completion", t) for t in targets]
    rows += [completion_row("items", "bytes", 17),
             completion_row("items", "record", 17)]
    rows.append(iterkeys_row())
    if dataset_name in SIMILAR_DATASETS:
        rows.append(similar_row())
    rows += [pickle_row(kind, d) for kind in ("keys", "completion")
             for d in ("dumps", "loads")]
    return rows


LARGE_IMPLS = ("zarvo", "set/dict", "marisa-trie", "dartsclone")


def large_rows():
    """Build and memory rows and a few lookups for the 5-million-key set."""
    keys_calls = {"zarvo": "ZARVO(keys)", "set/dict": "set(keys)",
                  "marisa-trie": "Trie(keys)",
                  "dartsclone": "build(sorted(encoded keys))"}
    sorted_calls = dict(keys_calls, zarvo="ZARVO(keys, input_is_sorted=True)",
                        dartsclone="build(encoded keys)")
    rows = [probe_build_row(False, keys_calls),
            probe_build_row(True, sorted_calls),
            size_row("keys"), load_memory_row("keys"),
            sharing_row("mmap", {"zarvo": "ZARVO().mmap(path)",
                                 "marisa-trie": "Trie().mmap(path)"}),
            load_row("keys", "file"), load_row("keys", "mmap"),
            contains_row("hits"), contains_row("misses"),
            prefixes_row("hits"),
            completion_row("keys", "completion", 17)]
    return rows
