"""Rows of the batch queries: many keys in one call against the loops and
comprehensions that do the same, and the Arrow libraries' own membership
over a column."""

import importlib

from . import timing
from .rows import Row, Skip, check, make_run, structure, timed

# The statements each way of asking is timed as, by these rows and by
# benchmarks/batch_targets.py: obj is the structure, items a list of keys,
# column the same keys as an Arrow array or a polars Series.
TIMED = {
    "contains_many": "obj.contains_many(items)",
    "contains loop": "[k in obj for k in items]",
    "contains_many column": "obj.contains_many(column)",
    "get_many": "obj.get_many(items)",
    "get loop": "[obj.get(k) for k in items]",
    "pyarrow is_in": "pc.is_in(column, value_set=value_set)",
    "polars is_in": "column.is_in(vocabulary)",
}


def _arrow(module):
    try:
        return importlib.import_module(module)
    except ImportError as error:
        raise Skip(f"{module} is not installed") from error


def contains_many_row():
    def cases_of(ctx, row, impl):
        obj = structure(ctx, impl, "keys")
        items = ctx.q.hits + ctx.q.misses
        if impl == "zarvo":
            run = make_run(TIMED["contains_many"], obj=obj, items=items)
            answers = dict(zip(items, obj.contains_many(items)))
            answer = answers.__getitem__
        else:
            run = make_run(TIMED["contains loop"], obj=obj, items=items)
            answer = lambda k: k in obj  # noqa: E731
        hits = set(ctx.q.hits)
        check(ctx, row, impl, answer, lambda k: k in hits, items)
        return timing.Case(impl, run, len(items))

    calls = {
        "zarvo": "ZARVO.contains_many(list of keys)",
        "set/dict": "[k in set for k in keys]",
        "marisa-trie": "[k in Trie for k in keys]",
    }
    return Row(
        "batch/contains/list",
        "Batch queries",
        "contains_many, list",
        "ns/key",
        timed(cases_of),
        calls,
    )


def get_many_row():
    def cases_of(ctx, row, impl):
        obj = structure(ctx, impl, "int")
        items = ctx.q.hits + ctx.q.misses
        if impl == "zarvo":
            run = make_run(TIMED["get_many"], obj=obj, items=items)
        else:
            run = make_run(TIMED["get loop"], obj=obj, items=items)
        hits = set(ctx.q.hits)
        if impl == "zarvo":
            answers = dict(zip(items, obj.get_many(items)))
            check(ctx, row, impl, lambda k: answers[k] is not None, lambda k: k in hits, items)
        return timing.Case(impl, run, len(items))

    calls = {
        "zarvo": "IntZARVO.get_many(list of keys)",
        "set/dict": "[dict.get(k) for k in keys]",
        "marisa-trie": "[Trie.get(k) for k in keys]",
    }
    return Row(
        "batch/get/list", "Batch queries", "get_many, list", "ns/key", timed(cases_of), calls
    )


def arrow_contains_row(library):
    """contains_many over a column against the library's own is_in with a
    value set of the stored keys."""

    def cases_of(ctx, row, impl):
        items = ctx.q.hits + ctx.q.misses
        if library == "pyarrow":
            pa = _arrow("pyarrow")
            pc = _arrow("pyarrow.compute")
            column = pa.array(items)
        else:
            pl = _arrow("polars")
            column = pl.Series(items)
        if impl == "zarvo":
            obj = structure(ctx, impl, "keys")
            run = make_run(TIMED["contains_many column"], obj=obj, column=column)
        elif library == "pyarrow":
            value_set = pa.array(ctx.data.keys)
            run = make_run(TIMED["pyarrow is_in"], pc=pc, column=column, value_set=value_set)
        else:
            vocabulary = pl.Series(ctx.data.keys).implode()
            run = make_run(TIMED["polars is_in"], column=column, vocabulary=vocabulary)
        return timing.Case(impl, run, len(items))

    baseline = (
        "pyarrow.compute.is_in(array, value_set=stored keys)"
        if library == "pyarrow"
        else "polars Series.is_in(stored keys)"
    )
    calls = {"zarvo": f"ZARVO.contains_many({library} column)", "set/dict": baseline}
    return Row(
        f"batch/contains/{library}",
        "Batch queries",
        f"contains_many, {library} column",
        "ns/key",
        timed(cases_of),
        calls,
    )


def batch_rows():
    return [
        contains_many_row(),
        get_many_row(),
        arrow_contains_row("pyarrow"),
        arrow_contains_row("polars"),
    ]
