"""Builds release the interpreter lock for their native phases, and the
object being built takes the new contents only once they are complete."""

import sys
import threading
import time

import pytest

import zarvo

# Long unique tails, so that the native phases take a good part of a
# second and dominate the build.
NUM_KEYS = 150_000


def path_keys(tag):
    return [f"/{tag}/{i * 7919 % 1000003:07d}/{i:x}-{(i * 31) % 977}-tail" for i in range(NUM_KEYS)]


@pytest.fixture(autouse=True)
def short_switch_interval():
    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.0005)
    yield
    sys.setswitchinterval(interval)


@pytest.mark.parametrize("cls", [zarvo.ZARVO, zarvo.CompletionZARVO])
@pytest.mark.parametrize("kind", ["unsorted", "sorted"])
def test_other_thread_runs_while_a_build_runs(cls, kind):
    keys = path_keys("a")
    if kind == "sorted":
        keys.sort()
        make = lambda: cls(keys, input_is_sorted=True)  # noqa: E731
    else:
        make = lambda: cls(keys)  # noqa: E731
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.0002)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        time.sleep(0.01)
        start = time.monotonic()
        z = make()
        end = time.monotonic()
    finally:
        stop.set()
        ticker.join()
    during = [t for t in ticks if start < t < end]
    # Holding the lock throughout, the build would let the ticker in at
    # most at its edges; released, the ticker runs through the native
    # phases, which take the better part of the build.
    assert len(during) >= 20, (len(during), end - start)
    assert keys[0] in z and keys[-1] in z and "/a/" not in z


@pytest.mark.parametrize("cls", [zarvo.ZARVO, zarvo.CompletionZARVO])
@pytest.mark.parametrize("kind", ["unsorted", "sorted"])
def test_queries_during_a_rebuild_see_old_or_new_contents(cls, kind):
    old_keys = path_keys("old")
    new_keys = path_keys("new")
    z = cls(old_keys)
    prefix = old_keys[0][:9]
    old_completions = sorted(k for k in old_keys if k.startswith(prefix))
    # Each probe is one call, which sees one set of contents whole: an old
    # key is there until the new contents arrive and never again after.
    probes = [
        (old_keys[0], True),
        (old_keys[-1], True),
        (new_keys[0], False),
        (new_keys[-1], False),
    ]
    seen = []
    errors = []
    started = threading.Event()
    done = threading.Event()

    def query():
        try:
            started.set()
            while not done.is_set():
                for key, old in probes:
                    seen.append((key, (key in z) == old))
                if cls is zarvo.CompletionZARVO:
                    assert sorted(z.keys(prefix)) in (old_completions, [])
        except BaseException as error:  # noqa: B036 - handed to the test
            errors.append(error)

    querier = threading.Thread(target=query)
    querier.start()
    try:
        started.wait()
        if kind == "sorted":
            z.__init__(sorted(new_keys), input_is_sorted=True)
        else:
            z.__init__(new_keys)
        # Let the querier see the new contents too.
        time.sleep(0.02)
    finally:
        done.set()
        querier.join()
    assert not errors, errors
    for key, _ in probes:
        answers = [as_old for k, as_old in seen if k == key]
        # Old answers while the build ran, then new ones only.
        assert answers.count(True) >= 5, (key, answers.count(True))
        assert not answers[-1]
        assert True not in answers[answers.index(False) :]
    assert all(k in z for k in new_keys) and old_keys[0] not in z
