"""What every row of the tables is made of, and how a row is measured.

A row yields, for each implementation that offers the operation, a Case
(timed side by side, suite/timing.py), a plain value (a size) or a list of
measurements taken in fresh processes (suite/memory.py). Rows whose
zarvo class or method is not there yet are kept with a note and no figures.

Figures are stored as costs: seconds per unit for times, bytes for sizes
and memory, so that "peer / zarvo" above 1 always means zarvo does better.
"""

from . import timing


class Skip(Exception):
    """An implementation leaves a row out, for the reason given."""


class Row:
    def __init__(self, row_id, group, label, unit, measure, calls):
        self.id = row_id
        self.group = group
        self.label = label
        self.unit = unit  # how the report shows the cost
        self.measure = measure  # function(ctx, row) -> None, fills results
        self.calls = calls  # {impl: what it runs}, for the legend
        self.results = {}
        self.notes = {}
        self.skipped = {}
        self.extra = {}

    def as_dict(self):
        return {
            "id": self.id,
            "group": self.group,
            "label": self.label,
            "unit": self.unit,
            "calls": self.calls,
            "results": self.results,
            "notes": self.notes,
            "skipped": self.skipped,
            "extra": self.extra,
        }


def make_run(body, **names):
    """A function running `body` with `names` bound as fast locals."""
    params = ", ".join(f"{n}={n}" for n in names)
    source = f"def run({params}):\n    " + body.replace("\n", "\n    ")
    scope = dict(names)
    exec(source, scope)  # noqa: S102 - the bodies are this module's own
    return scope["run"]


def query_loop(expression, items, **names):
    return make_run(f"for k in items:\n    {expression}", items=items, **names)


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
        row.notes[impl] = (
            f"answers differ from the reference on {wrong} of {len(sample)} sampled queries"
        )
        if impl == "zarvo":
            ctx.faults.append(f"{row.label}: {row.notes[impl]}")


def _each_impl(ctx, row, produce):
    """(name, produce(ctx, row, name)) for each implementation in the row;
    one that raises Skip is recorded as skipped instead."""
    for impl in ctx.impls:
        if impl.name not in row.calls:
            continue
        try:
            yield impl.name, produce(ctx, row, impl.name)
        except Skip as skip:
            row.skipped[impl.name] = str(skip)


def timed(cases_of, rounds_key="lookup", calibrate=True):
    """A row of cases timed side by side; cases_of(ctx, row, impl) gives a
    Case, None (the implementation is not in this row) or raises Skip."""

    def measure(ctx, row):
        cases = [case for _, case in _each_impl(ctx, row, cases_of) if case is not None]
        if not cases:
            return
        rounds = ctx.settings.rounds[rounds_key]
        row.results.update(timing.measure(cases, rounds, ctx.settings.min_time, calibrate))

    return measure


def valued(value_of):
    def measure(ctx, row):
        for name, value in _each_impl(ctx, row, value_of):
            row.results[name] = timing.summary([value])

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


def image(ctx, impl, kind):
    path = ctx.image(impl, kind)
    if path is None:
        raise Skip(ctx.missing_reason(impl, kind))
    return path
