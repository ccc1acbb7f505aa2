"""Rows of building: words per second, and the peak memory of building."""

from . import memory, peers, timing
from .rows import Row, Skip, probed, timed

# A datrie build from unsorted input slows down far more than linearly: 26 s
# on wamerican-huge, more than five minutes on wngerman. It is timed on these
# sets only.
DATRIE_UNSORTED_DATASETS = ("wamerican", "wamerican-huge", "smoke")


def build_row(kind, presorted, calls):
    def cases_of(ctx, row, impl):
        if impl == "zarvo" and not peers.Zarvo.has_class(kind):
            raise Skip(ctx.missing_reason(impl, kind))
        builder = peers.BY_NAME[impl]
        if impl == "datrie" and not presorted and ctx.dataset.name not in DATRIE_UNSORTED_DATASETS:
            raise Skip("more than five minutes per build from unsorted input")
        ctx.data.prepare(builder.needs(kind, presorted))
        return timing.Case(
            impl, lambda: builder.build(kind, ctx.data, presorted), len(ctx.data.keys)
        )

    order = "sorted input" if presorted else "an unsorted list"
    zclass = peers.Zarvo.CLASSES[kind]
    return Row(
        f"build/{kind}/{'sorted' if presorted else 'unsorted'}",
        "Build",
        f"build {zclass} from {order}",
        "keys/s",
        timed(cases_of, "build", calibrate=False),
        calls,
    )


def build_rows():
    keys_calls = {
        "zarvo": "ZARVO(keys)",
        "set/dict": "set(keys)",
        "marisa-trie": "Trie(keys)",
        "datrie": "trie[key] = value, per key",
        "dartsclone": "build(sorted(encoded keys))",
        "pyahocorasick": "add_word(key, value), per key",
    }
    sorted_calls = dict(
        keys_calls, zarvo="ZARVO(keys, input_is_sorted=True)", dartsclone="build(encoded keys)"
    )
    # datrie and pyahocorasick build the same structure for every kind, and
    # slowly: they are timed in the rows of ZARVO only.
    completion_calls = {
        "zarvo": "CompletionZARVO(keys)",
        "set/dict": "sorted(keys)",
        "marisa-trie": "Trie(keys)",
    }
    completion_sorted = dict(
        completion_calls,
        zarvo="CompletionZARVO(keys, input_is_sorted=True)",
        **{"set/dict": "list(keys)"},
    )
    int_calls = {
        "zarvo": "IntZARVO(pairs)",
        "set/dict": "dict(pairs)",
        "dartsclone": "build(sorted(encoded keys), values)",
    }
    bytes_calls = {
        "zarvo": "BytesZARVO(pairs)",
        "set/dict": "{key: [payload]}",
        "marisa-trie": "BytesTrie(pairs)",
    }
    record_calls = {
        "zarvo": "RecordZARVO('<HH', pairs)",
        "set/dict": "{key: [record]}",
        "marisa-trie": "RecordTrie('<HH', pairs)",
    }
    return [
        build_row("keys", False, keys_calls),
        build_row("keys", True, sorted_calls),
        build_row("completion", False, completion_calls),
        build_row("completion", True, completion_sorted),
        build_row("int", False, int_calls),
        build_row("bytes", False, bytes_calls),
        build_row("record", False, record_calls),
    ]


def probe_build_row(presorted, calls):
    """Build time and peak memory of building, in fresh processes."""

    def measure_once(ctx, row, impl, dry_run=False):
        if impl == "zarvo" and not peers.Zarvo.has_class("keys"):
            raise Skip(ctx.missing_reason(impl, "keys"))
        if dry_run:
            return None
        answer = memory.run_probe(
            {
                "task": "build",
                "impl": impl,
                "kind": "keys",
                "dataset": ctx.dataset.name,
                "cache_dir": ctx.cache_dir,
                "presorted": presorted,
            }
        )
        ctx.build_probe[(row.id, impl)].append(answer)
        return answer["seconds"] / answer["keys"]

    order = "sorted" if presorted else "unsorted"
    source = "sorted input" if presorted else "an unsorted list"
    return Row(
        f"build/keys/{order}",
        "Build",
        f"build ZARVO from {source} (fresh process)",
        "keys/s",
        probed(measure_once, "build"),
        calls,
    )


def peak_rows_from(ctx, build_rows_done):
    """Peak-memory rows out of the build probes' answers."""
    made = []
    for row in build_rows_done:
        peak = Row(
            row.id.replace("build/", "peak/"),
            "Size and memory",
            "peak memory of " + row.label.replace(" (fresh process)", ""),
            "MB",
            None,
            row.calls,
        )
        peak.skipped = dict(row.skipped)
        for impl in row.results:
            answers = ctx.build_probe[(row.id, impl)]
            peak.results[impl] = timing.summary([a["peak"] for a in answers])
        made.append(peak)
    return made
