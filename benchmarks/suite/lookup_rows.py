"""Rows of exact lookups: membership, values by key, stored prefixes."""

from . import peers, timing
from .rows import Row, Skip, check, query_loop, structure, timed


def set_prefixes(key_set, key):
    return [key[:i] for i in range(1, len(key) + 1) if key[:i] in key_set]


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

    calls = {
        "zarvo": "key in ZARVO",
        "set/dict": "key in set",
        "marisa-trie": "key in Trie",
        "datrie": "key in BaseTrie",
        "dartsclone": "exact_match_search(encoded key)",
        "pyahocorasick": "key in Automaton",
    }
    return Row(
        f"contains/{which}", "Lookups", f"__contains__, {which}", "ns/query", timed(cases_of), calls
    )


MAP_KINDS = {
    "int": "IntZARVO",
    "int-completion": "IntCompletionZARVO",
    "bytes": "BytesZARVO",
    "record": "RecordZARVO",
}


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
            expected = (lambda k: ctx.data.index[k.decode("utf-8")]) if hits else (lambda k: -1)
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
            expected = (lambda k: expected_value(ctx, kind, k)) if hits else (lambda k: None)
            if impl == "marisa-trie" and kind in ("int", "int-completion"):
                # Its integer per key is the key's id, not our value.
                answer = (lambda k: isinstance(obj[k], int)) if hits else answer
                expected = (lambda k: True) if hits else expected
        check(ctx, row, impl, answer, expected, items)
        return timing.Case(impl, run, len(items))

    zclass = MAP_KINDS[kind]
    op = "obj[key]" if which == "hits" else "obj.get(key)"
    if kind in ("int", "int-completion"):
        calls = {
            "zarvo": f"{zclass} {op}",
            "set/dict": f"dict {op}",
            "marisa-trie": f"Trie {op} (key id)",
            "datrie": f"BaseTrie {op}",
            "dartsclone": "exact_match_search(encoded key)",
            "pyahocorasick": "Automaton.get(key, None)",
        }
    else:
        peer = "BytesTrie" if kind == "bytes" else "RecordTrie"
        calls = {
            "zarvo": f"{zclass} {op}",
            "set/dict": f"dict of one-element lists {op}",
            "marisa-trie": f"{peer} {op}",
        }
    method = "__getitem__" if which == "hits" else "get"
    return Row(
        f"lookup/{kind}/{which}",
        "Lookups",
        f"{zclass}.{method}, {which}",
        "ns/query",
        timed(cases_of),
        calls,
    )


def in_cache_lookup_row():
    """BytesZARVO[key] on structures built from the in-cache sample alone,
    every key of the sample looked up."""

    def cases_of(ctx, row, impl):
        keys, items = ctx.q.in_cache_keys, ctx.q.in_cache_queries
        if keys is None:
            raise Skip("the dataset is no larger than the in-cache sample")
        data = peers.BuildData(keys)
        obj = peers.BY_NAME[impl].build("bytes", data)
        if obj is None:
            raise Skip(ctx.missing_reason(impl, "bytes"))
        run = query_loop("obj[k]", items, obj=obj)
        check(ctx, row, impl, lambda k: obj[k], lambda k: [peers.payload(data.index[k])], items)
        return timing.Case(impl, run, len(items))

    calls = {
        "zarvo": "BytesZARVO obj[key]",
        "set/dict": "dict of one-element lists obj[key]",
        "marisa-trie": "BytesTrie obj[key]",
    }
    return Row(
        "lookup/bytes/in-cache",
        "Lookups",
        "BytesZARVO.__getitem__, hits on the in-cache sample",
        "ns/query",
        timed(cases_of),
        calls,
    )


def prefixes_row(which):
    def cases_of(ctx, row, impl):
        obj = structure(ctx, impl, "keys")
        items = {
            "hits": ctx.q.prefix_hits,
            "misses": ctx.q.prefix_misses,
            "mixed": ctx.q.prefix_mixed,
        }[which]
        key_set = ctx.obj("set/dict", "keys")
        expected = lambda k: set_prefixes(key_set, k)  # noqa: E731
        if impl == "set/dict":
            run = query_loop("pf(obj, k)", items, obj=obj, pf=set_prefixes)
            answer = lambda k: set_prefixes(obj, k)  # noqa: E731
        elif impl == "dartsclone":
            cps = obj.common_prefix_search
            run = query_loop("cps(k)", [k.encode("utf-8") for k in items], cps=cps)

            def answer(k):
                b = k.encode("utf-8")
                return [b[:n].decode("utf-8") for _, n in cps(b)]
        else:
            run = query_loop("obj.prefixes(k)", items, obj=obj)
            answer = lambda k: obj.prefixes(k)  # noqa: E731
        check(ctx, row, impl, answer, expected, items)
        return timing.Case(impl, run, len(items))

    calls = {
        "zarvo": "ZARVO.prefixes(key)",
        "set/dict": "[key[:i] for i in ... if key[:i] in set]",
        "marisa-trie": "Trie.prefixes(key)",
        "datrie": "BaseTrie.prefixes(key)",
        "dartsclone": "common_prefix_search(encoded key) (lengths only)",
    }
    return Row(
        f"prefixes/{which}", "Prefixes", f"prefixes, {which}", "ns/query", timed(cases_of), calls
    )
