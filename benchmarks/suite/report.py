"""Turns the per-dataset JSON figures into docs/benchmarks.md and charts."""

import datetime
import json
import os

from . import machine, queries

IMPL_ORDER = ("zarvo", "set/dict", "marisa-trie", "datrie", "dartsclone", "pyahocorasick")
PEERS = IMPL_ORDER[1:]
DATASET_ORDER = (
    "wamerican-huge",
    "wamerican",
    "wngerman",
    "wfrench",
    "synthetic-1m",
    "synthetic-5m",
    "synthetic-20m",
    "smoke",
)
TARGET_DATASET = "wamerican-huge"

# Rows drawn in the charts, in this order, with their short labels.
CHART_ROWS = {
    "build/keys/unsorted": "build, unsorted",
    "build/keys/sorted": "build, sorted input",
    "peak/keys/unsorted": "peak memory of building, unsorted",
    "peak/keys/sorted": "peak memory of building, sorted",
    "size/keys": "serialized size",
    "memory/keys": "memory after loading",
    "load/keys/file": "load from a file",
    "contains/hits": "in, hits",
    "contains/misses": "in, misses",
    "lookup/int/hits": "IntZARVO[key]",
    "lookup/bytes/hits": "BytesZARVO[key]",
    "lookup/record/hits": "RecordZARVO[key]",
    "prefixes/mixed": "prefixes(key), mixed",
    "keys/completion/415": "keys(prefix), 415 results",
    "keys/completion/17": "keys(prefix), 17 results",
    "keys/completion/1.4": "keys(prefix), 1.4 results",
    "items/int-completion/17": "items(prefix), 17 results",
    "iterkeys": "iterkeys(), per key",
    "pickle/keys/loads": "unpickling",
}


# --- numbers --------------------------------------------------------------

SCALE = {"ns/query": 1e9, "ns/key": 1e9, "µs/call": 1e6, "ms/call": 1e3, "MB": 1e-6}


def significant(x):
    if x == 0:
        return "0"
    if abs(x) >= 100:
        return f"{x:,.0f}"
    if abs(x) >= 10:
        return f"{x:.1f}"
    if abs(x) >= 1:
        return f"{x:.2f}"
    return f"{x:.3g}"


def shown(unit, cost):
    """A stored cost (seconds per unit, or bytes) in the row's unit."""
    if unit == "keys/s":
        return 1.0 / cost if cost > 0 else float("inf")
    return cost * SCALE[unit]


def throughput(x):
    if x >= 1e6:
        return f"{x / 1e6:.2f} M"
    if x >= 1e3:
        return f"{x / 1e3:.0f} k"
    return f"{x:.0f}"


def cell(unit, summary):
    fmt = throughput if unit == "keys/s" else significant
    median = fmt(shown(unit, summary["median"]))
    if summary["min"] == summary["max"]:
        return median
    low, high = shown(unit, summary["min"]), shown(unit, summary["max"])
    low, high = min(low, high), max(low, high)
    return f"{median} ({fmt(low)}–{fmt(high)})"


def ratio(row, peer):
    """Peer's cost over zarvo's: above 1, zarvo does better."""
    results = row["results"]
    if "zarvo" not in results or peer not in results:
        return None
    ours = results["zarvo"]["median"]
    if ours <= 0:
        return None
    return results[peer]["median"] / ours


def ratio_text(value):
    if value is None:
        return "—"
    return f"{value:.2f}×" if value < 10 else f"{value:.1f}×"


# --- targets ----------------------------------------------------------------


def targets(rows_by_id):
    """(statement, figure, holds) for every target of the issue."""
    checks = []

    def time_multiple(row_id, peer, limit, statement):
        row = rows_by_id.get(row_id)
        r = ratio(row, peer) if row else None
        if r is None:
            checks.append((statement, "not measured", None))
            return
        multiple = 1 / r
        checks.append((statement, f"{multiple:.2f}× the time of {peer}", multiple <= limit))

    def faster(row_id, peer, factor, statement):
        row = rows_by_id.get(row_id)
        r = ratio(row, peer) if row else None
        if r is None:
            checks.append((statement, "not measured", None))
            return
        checks.append(
            (
                statement,
                f"{r:.2f}× faster than {peer}" if r >= 1 else f"{1 / r:.2f}× slower than {peer}",
                r >= factor,
            )
        )

    for which in ("hits", "misses"):
        time_multiple(
            f"contains/{which}", "set/dict", 1.3, f"`__contains__` {which} within 1.3× a `set`"
        )
    time_multiple("lookup/int/hits", "set/dict", 1.5, "`IntZARVO.__getitem__` within 1.5× a `dict`")
    time_multiple(
        "lookup/bytes/hits",
        "set/dict",
        3.0,
        "`BytesZARVO.__getitem__` (one short payload) within 3× a `dict` of one-element lists",
    )
    lookups = ["contains/hits", "contains/misses"]
    for kind in ("int", "int-completion", "bytes", "record"):
        lookups += [f"lookup/{kind}/hits", f"lookup/{kind}/misses"]
    lookups += ["prefixes/hits", "prefixes/misses", "prefixes/mixed"]
    for row_id in lookups:
        if row_id in rows_by_id:
            faster(
                row_id,
                "marisa-trie",
                4.0,
                f"{rows_by_id[row_id]['label']}: 4× faster than marisa-trie",
            )
    for tag in ("415", "17", "3", "1.4"):
        row_id = f"keys/completion/{tag}"
        if row_id in rows_by_id:
            faster(
                row_id,
                "marisa-trie",
                2.0,
                f"{rows_by_id[row_id]['label']}, per result key: 2× faster than marisa-trie",
            )
    faster(
        "build/keys/unsorted",
        "marisa-trie",
        1.0,
        "build from an unsorted list at least as fast as marisa-trie",
    )
    faster(
        "build/keys/sorted",
        "marisa-trie",
        2.0,
        "build from sorted input twice as fast as marisa-trie",
    )
    row = rows_by_id.get("memory/keys")
    r = ratio(row, "set/dict") if row else None
    checks.append(
        (
            "memory of a loaded ZARVO 10× smaller than a `set`",
            "not measured" if r is None else f"{r:.1f}× smaller",
            None if r is None else r >= 10,
        )
    )
    return checks


# --- tables -------------------------------------------------------------------


def grouped(rows):
    """The rows with each group's rows together, groups in the order they
    first appear."""
    order = {}
    for row in rows:
        order.setdefault(row["group"], len(order))
    return sorted(rows, key=lambda row: order[row["group"]])


def impls_in(result):
    present = set()
    for row in result["rows"]:
        present.update(row["results"])
    return [i for i in IMPL_ORDER if i in present]


def row_label(row):
    label = row["label"]
    mean = row.get("extra", {}).get("mean_results")
    if mean is not None and "results" in label and "no result" not in label:
        label += f" (measured mean {mean:.1f})"
    return label


def figures_table(result):
    impls = impls_in(result)
    lines = ["| operation | unit | " + " | ".join(impls) + " |", "|---|---|" + "---:|" * len(impls)]
    group = None
    for row in grouped(result["rows"]):
        if row["group"] != group:
            group = row["group"]
            lines.append(f"| **{group}** | | " + " | ".join("" for _ in impls) + " |")
        cells = []
        for impl in impls:
            if impl in row["results"]:
                text = cell(row["unit"], row["results"][impl])
                if impl in row["notes"]:
                    text += " ⚠"
            elif impl in row["skipped"]:
                text = "skipped"
            else:
                text = ""
            cells.append(text)
        lines.append(f"| {row_label(row)} | {row['unit']} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def ratio_table(result):
    peers = [p for p in impls_in(result) if p != "zarvo"]
    lines = ["| operation | " + " | ".join(peers) + " |", "|---|" + "---:|" * len(peers)]
    group = None
    for row in grouped(result["rows"]):
        if "zarvo" not in row["results"]:
            continue
        cells = [ratio_text(ratio(row, p)) for p in peers]
        if all(c == "—" for c in cells):
            continue
        if row["group"] != group:
            group = row["group"]
            lines.append(f"| **{group}** | " + " | ".join("" for _ in peers) + " |")
        lines.append(f"| {row_label(row)} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def targets_table(result):
    rows_by_id = {row["id"]: row for row in result["rows"]}
    lines = ["| target | measured | holds |", "|---|---|---|"]
    for statement, figure, holds in targets(rows_by_id):
        mark = {True: "yes", False: "**no**", None: "—"}[holds]
        lines.append(f"| {statement} | {figure} | {mark} |")
    return "\n".join(lines)


def legend(results):
    seen = {}
    for result in results:
        for row in result["rows"]:
            seen.setdefault(row["label"].split(" (")[0], row["calls"])
    lines = ["| operation | " + " | ".join(IMPL_ORDER) + " |", "|---|" + "---|" * len(IMPL_ORDER)]
    for label, calls in seen.items():
        lines.append(
            f"| {label} | "
            + " | ".join(f"`{calls[i]}`" if i in calls else "" for i in IMPL_ORDER)
            + " |"
        )
    return "\n".join(lines)


def notes(result):
    lines = []
    for row in result["rows"]:
        for impl, note in row["notes"].items():
            lines.append(f"- ⚠ {row['label']}, {impl}: {note}.")
        for impl, reason in row["skipped"].items():
            if reason != "not offered":
                lines.append(f"- {row['label']}, {impl}: skipped ({reason}).")
    for fault in result["faults"]:
        lines.append(f"- **zarvo answered wrongly**: {fault}")
    return lines


# --- charts -------------------------------------------------------------------


def chart(result, path):
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return False
    rows = {row["id"]: row for row in result["rows"]}
    chosen = [rows[i] for i in CHART_ROWS if i in rows and "zarvo" in rows[i]["results"]]
    peers = [p for p in PEERS if any(ratio(r, p) for r in chosen)]
    if not chosen or not peers:
        return False
    height = 0.8 / len(peers)
    fig, ax = plt.subplots(figsize=(10, 0.5 * len(chosen) + 1.6))
    for n, peer in enumerate(peers):
        ys, xs = [], []
        for y, row in enumerate(chosen):
            r = ratio(row, peer)
            if r:
                ys.append(y - 0.4 + (n + 0.5) * height)
                xs.append(r)
        ax.barh(ys, xs, height=height, label=peer)
    ax.set_xscale("log")
    ax.axvline(1.0, color="black", linewidth=0.8)
    ax.set_yticks(range(len(chosen)))
    ax.set_yticklabels([CHART_ROWS[r["id"]] for r in chosen], fontsize=9)
    ax.set_ylim(len(chosen) - 0.5, -0.5)
    ax.set_xlabel("peer's cost / zarvo's cost, log scale (right of 1: zarvo is faster or smaller)")
    ax.set_title(f"{result['dataset']}, {result['keys']:,} keys")
    ax.legend(
        fontsize=8,
        loc="upper center",
        ncol=len(peers),
        bbox_to_anchor=(0.5, -0.06 - 0.6 / (0.5 * len(chosen) + 1.6)),
    )
    ax.grid(axis="x", which="both", alpha=0.3)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return True


# --- the page -----------------------------------------------------------------


def read_results(results_dir):
    results = []
    for name in os.listdir(results_dir):
        if name.endswith(".json"):
            with open(os.path.join(results_dir, name), encoding="utf-8") as f:
                results.append(json.load(f))
    order = {name: i for i, name in enumerate(DATASET_ORDER)}
    results.sort(key=lambda r: order.get(r["dataset"], len(order)))
    return results


def write(results_dir, out_path, skipped_datasets=(), scale=True):
    results = read_results(results_dir)
    docs_dir = os.path.dirname(os.path.abspath(out_path))
    info = machine.describe(scale)
    versions = {}
    for result in results:
        versions.update(result["impls"])
    page = [
        "# Benchmarks",
        "",
        "Written by `bash benchmarks/run.sh` (the suite in `benchmarks/suite/`)"
        f" on {datetime.date.today().isoformat()}; do not edit by hand.",
        "",
        "Each dataset is measured in a process of its own, every figure of a "
        "dataset in the same run. A timed row runs each implementation once "
        "per round, the order rotating from round to round, and shows the "
        "median of the rounds with the range (min–max) in brackets. Memory "
        "figures come from fresh processes, each started anew per round. "
        "Lookups loop over the queries in random order; the loop itself is "
        "part of every figure (its cost is given per dataset). "
        "Ratios are the peer's cost over zarvo's: above 1, zarvo is faster or "
        "smaller by that factor; below 1, the peer is. "
        "MB are 10⁶ bytes. ⚠ marks answers that differed from the reference "
        "(see the notes of the dataset).",
        "",
        "## Machine and versions",
        "",
        f"- CPU: {info['cpu']}, {info['cores']} logical CPUs; memory "
        f"{info['memory']}; {info['kernel']}",
        f"- Python {info['python']}; zarvo {versions.get('zarvo', '?')} at commit {info['commit']}",
    ]
    if "set_small_ns" in info:
        page.append(
            f"- For scale, measured while writing this page: `key in set` "
            f"costs {info['set_small_ns']:.0f} ns per query on a set of 2,000 "
            f"keys (in cache) and {info['set_large_ns']:.0f} ns on one of "
            "2,000,000 keys (a miss to memory per query). The machine is "
            "shared; the ranges show how much its state moved during the run."
        )
    for impl in PEERS[1:]:
        if impl in versions:
            page.append(f"- {impl} {versions[impl]}")
    builds = {r["dataset"]: r.get("module_build", "not recorded") for r in results}
    if len(set(builds.values())) > 1:
        page.append(
            "- the zarvo module was not the same build for every "
            "dataset (it was reinstalled during the run, or a "
            "dataset was measured again after a change); digest of "
            "the shared object measured per dataset: "
            + ", ".join(f"{d} {b}" for d, b in builds.items())
        )
    not_installed = sorted({n for r in results for n in r["not_installed"]})
    if not_installed:
        page.append(f"- not installed, so left out: {', '.join(not_installed)}")
    for name, reason in skipped_datasets:
        page.append(f"- dataset {name} left out: {reason}")

    target = next((r for r in results if r["dataset"] == TARGET_DATASET), None)
    if target is None and results:
        target = results[0]
    if target is not None:
        page += ["", f"## Targets on {target['dataset']}", "", targets_table(target)]

    for result in results:
        name = result["dataset"]
        page += [
            "",
            f"## {name}",
            "",
            f"{result['keys']:,} keys: {result['source']}."
            + (
                f" An empty loop over the lookup queries costs "
                f"{result['loop']['median'] * 1e9:.1f} ns per query."
                if result.get("loop")
                else ""
            ),
        ]
        if result["left_out"]:
            page.append(
                f"Left out on this dataset to keep the run short: {', '.join(result['left_out'])}."
            )
        image = f"benchmarks-{name}.png"
        if chart(result, os.path.join(docs_dir, image)):
            page += ["", f"![ratios on {name}]({image})"]
        page += [
            "",
            "Ratios (peer's cost / zarvo's):",
            "",
            ratio_table(result),
            "",
            "Figures (median, range of the rounds):",
            "",
            figures_table(result),
        ]
        extra = notes(result)
        if extra:
            page += ["", "Notes:", ""] + extra

    page += [
        "",
        "## What each row runs",
        "",
        "`keys` are the dataset's keys in a seeded random order, "
        "`pairs` the keys with their rank in byte order as value "
        "(or a 4-byte payload, or a `<HH` record). Misses are stored keys "
        "with one character changed; `prefixes` misses are strings none "
        "of whose prefixes is stored; completion prefixes are drawn so "
        "that the mean number of keys below them is the target. The "
        f"in-cache sample is {queries.FULL.in_cache:,} of the keys "
        f"({queries.SMOKE.in_cache:,} in the smoke run), the structures "
        "of its row built from these alone.",
        "",
        legend(results),
        "",
    ]
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(page))
    return out_path
