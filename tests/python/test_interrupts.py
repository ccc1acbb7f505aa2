"""Long native walks run the signal handlers: Ctrl-C interrupts a walk over
an image of 2^60 keys promptly, and a handler that reloads the object makes
the walk begin anew in the new contents. Each case runs in a child process
(this file run as a script) under a memory limit, so a walk that cannot be
interrupted fails one test, by MemoryError or the timeout, instead of
taking the machine's memory or the run's time."""

import itertools
import json
import os
import resource
import signal
import subprocess
import sys
import time

import pytest

import zarvo
from huge_images import huge_image

UNDER_ASAN = "asan" in os.environ.get("LD_PRELOAD", "")
# Seconds from the start of a walk to the signal, and the longest the walk
# may go on after it (generous: the sanitizer build is several times
# slower and releasing what the walk gathered takes a moment).
SIGNAL_AFTER = 1.0
PROMPT = 5.0
CHILD_SECONDS = 60
MEMORY_LIMIT = 3 << 30

SWAP = zarvo.ZARVO.compile_replaces({"a": "b"})
SMALL = ["a", "ab", "b", "ba", "bb", "c", "k"]


# --- child side ---------------------------------------------------------


def huge(cls, **kwargs):
    obj = cls("<H") if cls is zarvo.RecordZARVO else cls()
    return obj.frombytes(huge_image(**kwargs))


def small(cls):
    if cls is zarvo.RecordZARVO:
        return cls("<H", [(k, (len(k),)) for k in SMALL])
    if cls is zarvo.BytesZARVO:
        return cls([(k, k.encode()) for k in SMALL])
    if cls is zarvo.IntCompletionZARVO:
        return cls({k: len(k) for k in SMALL})
    return cls(SMALL)


def resumed_iterkeys(obj, image):
    """A generator that yielded the last key of small contents, then the
    object reloaded with image: its next step passes over every key up to
    that one."""
    obj.frombytes(small(type(obj)).tobytes())
    g = obj.iterkeys()
    assert list(itertools.islice(g, len(SMALL))) == SMALL
    obj.frombytes(image)
    return lambda: next(g, None)


# A walk: (class, image keywords, the call). Payload classes get the key
# "k" with 2^60 payloads of base64 letters.
PAYLOADS = {"prefix": b"k\x01", "labels": b"AB"}
WALKS = {
    "keys": (zarvo.CompletionZARVO, {}, lambda o: o.keys),
    "keys(prefix)": (zarvo.CompletionZARVO, {}, lambda o: lambda: o.keys("ab")),
    "_transitions": (zarvo.CompletionZARVO, {}, lambda o: o._transitions),
    "list(iterkeys)": (zarvo.CompletionZARVO, {}, lambda o: lambda: list(o.iterkeys())),
    "iterkeys step after a reload": (
        zarvo.CompletionZARVO,
        {},
        lambda o: resumed_iterkeys(o, o.tobytes()),
    ),
    "similar_keys": (zarvo.CompletionZARVO, {}, lambda o: lambda: o.similar_keys("a" * 60, SWAP)),
    "IntCompletionZARVO.items": (zarvo.IntCompletionZARVO, {}, lambda o: o.items),
    "list(iteritems)": (zarvo.IntCompletionZARVO, {}, lambda o: lambda: list(o.iteritems())),
    "BytesZARVO.get": (zarvo.BytesZARVO, PAYLOADS, lambda o: lambda: o.get("k")),
    "BytesZARVO.keys": (zarvo.BytesZARVO, PAYLOADS, lambda o: o.keys),
    "BytesZARVO.items": (zarvo.BytesZARVO, PAYLOADS, lambda o: o.items),
    "BytesZARVO.similar_items": (
        zarvo.BytesZARVO,
        PAYLOADS,
        lambda o: lambda: o.similar_items("k", {}),
    ),
    "BytesZARVO.similar_item_values": (
        zarvo.BytesZARVO,
        PAYLOADS,
        lambda o: lambda: o.similar_item_values("k", {}),
    ),
    "RecordZARVO.b_get_value": (zarvo.RecordZARVO, PAYLOADS, lambda o: lambda: o.b_get_value(b"k")),
    "RecordZARVO.items": (zarvo.RecordZARVO, PAYLOADS, lambda o: o.items),
}


def prepare(name):
    cls, image_keywords, make_call = WALKS[name]
    obj = huge(cls, **image_keywords)
    return obj, make_call(obj)


def plain_answer(name, obj):
    """What the walk answers on the small contents."""
    if name == "iterkeys step after a reload":
        # Nothing comes after the last key yielded.
        return None
    _, _, make_call = WALKS[name]
    return make_call(small(type(obj)))()


def limit_memory():
    if not UNDER_ASAN:
        resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


def interrupted_child(name):
    """Waits for SIGINT during the walk; reports how the walk ended."""
    obj, call = prepare(name)
    # A parent started in the background passes SIGINT on ignored, and
    # Python then installs no handler of its own.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    limit_memory()
    print("ready", flush=True)
    started = time.monotonic()
    try:
        call()
        outcome = "returned"
    except KeyboardInterrupt:
        outcome = "KeyboardInterrupt"
    except MemoryError:
        outcome = "MemoryError"
    return {"outcome": outcome, "seconds": time.monotonic() - started}


def reloading_child(name, times):
    """A timer's handler loads small contents (times == 1) or the huge image
    again at every tick; reports the walk's answer or error."""
    obj, call = prepare(name)
    image = obj.tobytes()
    expected = plain_answer(name, obj)
    replacement = small(type(obj)).tobytes() if times == 1 else image
    ticks = []

    def reload(signum, frame):
        ticks.append(time.monotonic())
        obj.frombytes(replacement)
        if times == 1:
            signal.setitimer(signal.ITIMER_REAL, 0)

    signal.signal(signal.SIGALRM, reload)
    limit_memory()
    signal.setitimer(signal.ITIMER_REAL, 0.2, 0.05)
    try:
        result = call()
    except RuntimeError as error:
        return {"outcome": "RuntimeError", "message": str(error), "ticks": len(ticks)}
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
    return {"outcome": "returned", "as_expected": result == expected, "ticks": len(ticks)}


def child_main(argv):
    mode, name = argv[0], argv[1]
    if mode == "interrupt":
        report = interrupted_child(name)
    else:
        report = reloading_child(name, int(argv[2]))
    print(json.dumps(report), flush=True)
    return 0


# --- parent side --------------------------------------------------------

# Children run a few at a time: each may hold some hundred megabytes when
# its signal comes.
AT_ONCE = 4


def child_env():
    env = dict(os.environ)
    if UNDER_ASAN:
        # The address-space limit would refuse the sanitizer's own maps.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":hard_rss_limit_mb=%d" % (
            MEMORY_LIMIT >> 20
        )
    return env


def run_children(argument_lists, interrupt):
    """Runs this file as a child for each argument list; with interrupt, each
    child gets SIGINT SIGNAL_AFTER seconds after it said it is ready. The
    report of each, or the reason it gave none."""
    reports = {}
    for first in range(0, len(argument_lists), AT_ONCE):
        batch = argument_lists[first : first + AT_ONCE]
        children = [
            subprocess.Popen(
                [sys.executable, os.path.abspath(__file__)] + arguments,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                text=True,
                env=child_env(),
                cwd=os.path.dirname(os.path.abspath(__file__)),
            )
            for arguments in batch
        ]
        if interrupt:
            for child in children:
                child.stdout.readline()
            time.sleep(SIGNAL_AFTER)
            for child in children:
                child.send_signal(signal.SIGINT)
        deadline = time.monotonic() + CHILD_SECONDS
        for arguments, child in zip(batch, children):
            key = tuple(arguments)
            try:
                out, err = child.communicate(timeout=max(1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                child.kill()
                child.communicate()
                reports[key] = "the walk went on for %d s" % CHILD_SECONDS
                continue
            if child.returncode != 0:
                reports[key] = "child ended with status %d:\n%s" % (child.returncode, err[-4000:])
            else:
                reports[key] = json.loads(out.splitlines()[-1])
    return reports


def report_of(reports, *arguments):
    report = reports[arguments]
    if isinstance(report, str):
        pytest.fail(report)
    return report


@pytest.fixture(scope="module")
def interrupted():
    return run_children([["interrupt", name] for name in WALKS], interrupt=True)


@pytest.mark.parametrize("name", list(WALKS))
def test_ctrl_c_interrupts_the_walk(name, interrupted):
    report = report_of(interrupted, "interrupt", name)
    assert report["outcome"] == "KeyboardInterrupt", report
    assert report["seconds"] < SIGNAL_AFTER + PROMPT, report


RELOADED = [n for n in WALKS if not n.startswith("list(")]
GIVING_UP = ["keys", "similar_keys", "BytesZARVO.get"]


@pytest.fixture(scope="module")
def reloaded():
    return run_children(
        [["reload", name, "1"] for name in RELOADED]
        + [["reload", name, "0"] for name in GIVING_UP],
        interrupt=False,
    )


@pytest.mark.parametrize("name", RELOADED)
def test_handler_reload_restarts_the_walk_in_the_new_contents(name, reloaded):
    report = report_of(reloaded, "reload", name, "1")
    assert report == {"outcome": "returned", "as_expected": True, "ticks": 1}


@pytest.mark.parametrize("name", GIVING_UP)
def test_walk_reloaded_again_and_again_gives_up(name, reloaded):
    report = report_of(reloaded, "reload", name, "0")
    assert report["outcome"] == "RuntimeError", report
    assert report["message"] == "object reloaded during the walk 9 times; gave up"
    assert report["ticks"] >= 9


def test_huge_image_is_small_and_well_formed():
    image = huge_image()
    assert len(image) == 1544
    c = zarvo.CompletionZARVO().frombytes(image)
    g = c.iterkeys()
    assert [next(g) for _ in range(3)] == ["a" * 60, "a" * 59 + "b", "a" * 58 + "ba"]
    assert c.has_keys_with_prefix("ab" * 30) and "b" * 60 in c and "b" * 59 not in c
    assert c.prefixes("a" * 61) == ["a" * 60]
    small_image = zarvo.CompletionZARVO().frombytes(huge_image(levels=3))
    assert small_image.keys() == ["".join(p) for p in itertools.product("ab", repeat=3)]
    b = zarvo.BytesZARVO().frombytes(huge_image(levels=2, **PAYLOADS))
    # The payload texts AA, AB, BA and BB.
    assert b.items() == [("k", p) for p in [b"\x00", b"\x00", b"\x04", b"\x04"]]


if __name__ == "__main__":
    sys.exit(child_main(sys.argv[1:]))
