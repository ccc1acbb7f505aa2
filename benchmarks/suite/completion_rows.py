"""Rows of enumeration: keys and items below a prefix, every key, and the
similar-key search."""

import bisect
import itertools

from . import peers, queries, timing
from .lookup_rows import expected_value
from .rows import Row, Skip, check, make_run, query_loop, structure, timed


def sorted_below(sorted_keys, prefix):
    start = bisect.bisect_left(sorted_keys, prefix)
    end = bisect.bisect_left(sorted_keys, prefix + "\U0010ffff", start)
    return sorted_keys[start:end]


def set_similar(key_set, key, table):
    options = [(c, table[c]) if c in table else (c,) for c in key]
    return [v for v in map("".join, itertools.product(*options)) if v in key_set]


def expected_below(ctx, method, kind, impl):
    """The reference answer of keys(prefix), iterkeys(prefix) or
    items(prefix)."""
    reference = ctx.data.sorted_keys
    if method in ("keys", "iterkeys") or (impl == "marisa-trie" and kind == "int-completion"):
        return lambda p: sorted_below(reference, p)

    def pairs(p):
        # One entry per key: its value, payload or record.
        found = [(k, expected_value(ctx, kind, k)) for k in sorted_below(reference, p)]
        if kind in ("bytes", "record"):
            found = [(k, v[0]) for k, v in found]
        return found

    return pairs


def completion_row(method, kind, target):
    """keys(prefix), iterkeys(prefix) (the iterator run to its end) or
    items(prefix) over a prefix set; cost per result key, or per call for
    prefixes with no result."""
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
        expected = expected_below(ctx, method, kind, impl)
        if impl == "set/dict":
            run = query_loop("below(obj, k)", items, obj=obj, below=sorted_below)
            answer = lambda p: sorted_below(obj, p)  # noqa: E731
        elif impl == "pyahocorasick":
            # Its keys(prefix) is an iterator already.
            name = "keys" if method == "iterkeys" else method
            run = query_loop(f"list(obj.{name}(k))", items, obj=obj)
            answer = lambda p: sorted(getattr(obj, name)(p))  # noqa: E731
        else:
            iterate = method == "iterkeys"
            run = query_loop(
                f"list(obj.{method}(k))" if iterate else f"obj.{method}(k)", items, obj=obj
            )
            listing = getattr(obj, method)
            call = (lambda p: list(listing(p))) if iterate else listing
            # zarvo must list in byte order; the peers are compared as sets.
            answer = call if impl == "zarvo" else (lambda p: sorted(call(p)))
        if impl == "marisa-trie" and kind == "int-completion":
            # Its integer per key is the key's id, not our value.
            answer = lambda p: sorted(k for k, _ in obj.items(p))  # noqa: E731
        check(ctx, row, impl, answer, expected, items)
        return timing.Case(impl, run, units)

    if method == "keys":
        calls = {
            "zarvo": f"{zclass}.keys(prefix)",
            "set/dict": "sorted list, bisect and slice",
            "marisa-trie": "Trie.keys(prefix)",
            "datrie": "BaseTrie.keys(prefix)",
            "pyahocorasick": "list(Automaton.keys(prefix))",
        }
    elif method == "iterkeys":
        calls = {
            "zarvo": f"list({zclass}.iterkeys(prefix))",
            "set/dict": "sorted list, bisect and slice",
            "marisa-trie": "list(Trie.iterkeys(prefix))",
            "pyahocorasick": "list(Automaton.keys(prefix))",
        }
    elif kind == "int-completion":
        calls = {
            "zarvo": f"{zclass}.items(prefix)",
            "marisa-trie": "Trie.items(prefix) (key ids)",
            "datrie": "BaseTrie.items(prefix)",
            "pyahocorasick": "list(Automaton.items(prefix))",
        }
    else:
        peer = "BytesTrie" if kind == "bytes" else "RecordTrie"
        calls = {"zarvo": f"{zclass}.items(prefix)", "marisa-trie": f"{peer}.items(prefix)"}
    if target is None:
        what, unit, tag = "no result", "ns/query", "none"
    else:
        what, unit, tag = f"about {target} results", "ns/key", str(target)
    return Row(
        f"{method}/{kind}/{tag}",
        "Completion",
        f"{zclass}.{method}(prefix), {what}",
        unit,
        timed(cases_of),
        calls,
    )


def iterkeys_row():
    def cases_of(ctx, row, impl):
        obj = structure(ctx, impl, "completion")
        body = {
            "zarvo": "for k in obj.iterkeys():\n    pass",
            "set/dict": "for k in obj:\n    pass",
            "marisa-trie": "for k in obj.iterkeys():\n    pass",
            "datrie": "for k in obj:\n    pass",
            "pyahocorasick": "for k in obj.keys():\n    pass",
        }[impl]
        return timing.Case(impl, make_run(body, obj=obj), len(ctx.data.keys))

    calls = {
        "zarvo": "CompletionZARVO.iterkeys()",
        "set/dict": "iterating a sorted list",
        "marisa-trie": "Trie.iterkeys()",
        "datrie": "iterating BaseTrie",
        "pyahocorasick": "Automaton.keys()",
    }
    return Row("iterkeys", "Completion", "iterkeys(), every key", "ns/key", timed(cases_of), calls)


def similar_row():
    def cases_of(ctx, row, impl):
        items = ctx.q.umlaut_queries
        if not items:
            raise Skip("no keys with umlauts")
        key_set = ctx.obj("set/dict", "keys")

        def expected(k):
            return sorted(set_similar(key_set, k, queries.UMLAUTS))

        if impl == "zarvo":
            obj = structure(ctx, impl, "keys")
            table = obj.compile_replaces(queries.UMLAUTS)
            run = query_loop("obj.similar_keys(k, t)", items, obj=obj, t=table)
            answer = lambda k: sorted(obj.similar_keys(k, table))  # noqa: E731
        else:
            run = query_loop(
                "sim(obj, k, t)", items, obj=key_set, sim=set_similar, t=queries.UMLAUTS
            )
            answer = expected
        check(ctx, row, impl, answer, expected, items)
        return timing.Case(impl, run, len(items))

    calls = {
        "zarvo": "ZARVO.similar_keys(key, compiled umlaut table)",
        "set/dict": "every variant through itertools.product, in set",
    }
    return Row(
        "similar_keys",
        "Similar keys",
        "similar_keys, umlauts written without them",
        "µs/call",
        timed(cases_of),
        calls,
    )
