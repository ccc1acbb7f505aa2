"""Side-by-side timing: the cases of one row take turns, round after round.

Every case of a row runs once per round, in an order that rotates from round
to round, so a change of machine state (frequency, a neighbour's load) falls
on all of them alike. A case whose single run is short is repeated within a
round until the round lasts at least `min_time`; the figure of a round is
its time per unit (per query, per key, per call, per built key). The garbage
collector is off while a case runs, as under timeit.
"""

import gc
import statistics
import time


class Case:
    """One implementation's part of a row.

    run() does the work once; units is how many units (queries, result keys,
    keys built) one run covers.
    """

    def __init__(self, impl, run, units, note=""):
        self.impl = impl
        self.run = run
        self.units = units
        self.note = note


def _time(run, repeat):
    enabled = gc.isenabled()
    gc.disable()
    result = None
    try:
        start = time.perf_counter()
        for _ in range(repeat):
            result = run()
        elapsed = time.perf_counter() - start
        # The last result (a built or loaded object) is released outside
        # the timed stretch: with one run per round, releasing is not timed.
        del result
        return elapsed
    finally:
        if enabled:
            gc.enable()


def summary(samples):
    ordered = sorted(samples)
    n = len(ordered)
    return {
        "median": statistics.median(ordered),
        "min": ordered[0],
        "max": ordered[-1],
        "q1": ordered[n // 4] if n >= 4 else ordered[0],
        "q3": ordered[(3 * n) // 4] if n >= 4 else ordered[-1],
        "samples": ordered,
    }


def measure(cases, rounds, min_time, calibrate=True):
    """Seconds per unit of every case, as {impl: summary}.

    Without calibration (builds, which take long and are not repeated
    within a round) each case runs once per round and has no warm-up.
    """
    repeats = {}
    for case in cases:
        if not calibrate:
            repeats[case.impl] = 1
            continue
        # Calibrate: one warm-up run, which also fills caches (a str's
        # cached UTF-8, a dict's hash) as a second query would find them.
        try:
            once = _time(case.run, 1)
        except Exception as error:
            raise RuntimeError(f"{case.impl} failed: {error!r}") from error
        repeats[case.impl] = max(1, int(min_time / max(once, 1e-9)))
    samples = {case.impl: [] for case in cases}
    for r in range(rounds):
        shift = r % len(cases)
        for case in cases[shift:] + cases[:shift]:
            n = repeats[case.impl]
            samples[case.impl].append(_time(case.run, n) / n / case.units)
    return {impl: summary(s) for impl, s in samples.items()}
