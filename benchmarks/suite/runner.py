"""One dataset, one process: builds everything, measures every row, and
writes the figures as JSON for the report writer."""

import collections
import hashlib
import json
import os
import shutil
import sys
import tempfile
import time

from . import build_rows, datasets, peers, queries, rows, stream_rows, table, timing


class Settings:
    def __init__(self, rounds, min_time, limits, probe_impls=None):
        self.rounds = rounds  # per kind of row
        self.min_time = min_time  # seconds a timed round lasts at least
        self.limits = limits
        # Implementations measured in fresh processes; None: all of them.
        self.probe_impls = probe_impls


FULL = Settings({"lookup": 7, "load": 7, "build": 3, "memory": 3, "share": 3}, 0.05, queries.FULL)
LARGE = Settings({"lookup": 5, "load": 5, "build": 3, "memory": 3, "share": 2}, 0.05, queries.LARGE)
SMOKE = Settings(
    {"lookup": 2, "load": 2, "build": 1, "memory": 1, "share": 1},
    0.002,
    queries.SMOKE,
    probe_impls=("zarvo", "set/dict"),
)


class Context:
    """The dataset, its queries, and every structure built once on demand."""

    def __init__(self, dataset, settings, impls, cache_dir, work_dir):
        self.dataset = dataset
        self.settings = settings
        self.impls = impls
        self.cache_dir = cache_dir
        self.work_dir = work_dir
        self.q = queries.QuerySets(dataset, settings.limits)
        self.data = peers.BuildData(dataset.keys, self.q.sorted_keys)
        self.faults = []
        self.build_probe = collections.defaultdict(list)
        self._objects = {}
        self._images = {}
        self.words_path = os.path.join(work_dir, "keys.txt")
        with open(self.words_path, "w", encoding="utf-8") as f:
            f.write("\n".join(dataset.keys))
            f.write("\n")

    def missing_reason(self, impl, kind):
        if impl == "zarvo" and not peers.Zarvo.has_class(kind):
            return f"{peers.Zarvo.CLASSES[kind]} is not there yet"
        return "not offered"

    def obj(self, impl, kind):
        builder = peers.BY_NAME[impl]
        if kind not in builder.kinds:
            return None
        kind = builder.canonical(kind)
        if (impl, kind) not in self._objects:
            obj = None
            if impl != "zarvo" or peers.Zarvo.has_class(kind):
                presorted = builder.query_presorted
                self.data.prepare(builder.needs(kind, presorted))
                obj = builder.build(kind, self.data, presorted)
            self._objects[(impl, kind)] = obj
        return self._objects[(impl, kind)]

    def image(self, impl, kind):
        builder = peers.BY_NAME[impl]
        if kind not in builder.kinds:
            return None
        kind = builder.canonical(kind)
        if (impl, kind) not in self._images:
            obj = self.obj(impl, kind)
            path = None
            if obj is not None:
                path = os.path.join(self.work_dir, f"{impl.replace('/', '-')}-{kind}.image")
                peers.BY_NAME[impl].save(kind, obj, path)
            self._images[(impl, kind)] = path
        return self._images[(impl, kind)]


def loop_cost(ctx):
    """What the bare loop of the lookup rows costs per query."""
    items = ctx.q.hits
    case = timing.Case("loop", rows.query_loop("pass", items), len(items))
    return timing.measure([case], ctx.settings.rounds["lookup"], ctx.settings.min_time)["loop"]


def module_build():
    """A short digest of the zarvo shared object measured: a shared
    site-packages can be reinstalled between two datasets' runs."""
    try:
        import zarvo

        with open(zarvo.__file__, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()[:12]
    except (ImportError, OSError):
        return "not importable"


def run_dataset(name, results_dir, cache_dir, smoke=False):
    if name == datasets.STREAM_NAME:
        return stream_rows.run_stream_dataset(name, results_dir, cache_dir, module_build())
    started = time.time()
    dataset = datasets.load(name, cache_dir)
    if smoke:
        settings = SMOKE
    else:
        settings = LARGE if dataset.large else FULL
    impls = peers.available_impls(table.LARGE_IMPLS if dataset.large else None)
    measured = table.large_rows() if dataset.large else table.regular_rows(name)
    os.makedirs(results_dir, exist_ok=True)
    work_dir = tempfile.mkdtemp(prefix=f"zarvo-bench-{name}-")
    try:
        ctx = Context(dataset, settings, impls, cache_dir, work_dir)
        done = []
        for row in measured:
            t0 = time.time()
            row.measure(ctx, row)
            done.append(row)
            print(f"  [{name}] {row.label}: {time.time() - t0:.1f}s", file=sys.stderr, flush=True)
        if dataset.large:
            builds = [r for r in done if r.id.startswith("build/")]
            at = done.index(builds[-1]) + 1 if builds else len(done)
            done[at:at] = build_rows.peak_rows_from(ctx, builds)
        result = {
            "dataset": name,
            "source": dataset.source,
            "keys": len(dataset.keys),
            "large": dataset.large,
            "smoke": smoke,
            "impls": {impl.name: impl.version() for impl in impls},
            "module_build": module_build(),
            "not_installed": [impl.name for impl in peers.IMPLS if not impl.available()],
            "left_out": [
                impl.name for impl in peers.IMPLS if impl.available() and impl not in impls
            ],
            "loop": loop_cost(ctx),
            "umlaut_queries": len(ctx.q.umlaut_queries),
            "rows": [row.as_dict() for row in done],
            "faults": ctx.faults,
            "seconds": time.time() - started,
        }
    finally:
        shutil.rmtree(work_dir, ignore_errors=True)
    path = os.path.join(results_dir, f"{name}.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(result, f, indent=1, ensure_ascii=False)
    return path
