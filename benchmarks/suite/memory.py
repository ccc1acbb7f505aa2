"""The parent side of the memory figures: starts the probes and reads them.

Each figure comes from fresh interpreters (suite/probe.py), so one
structure's garbage, arenas and caches never count against another's.
"""

import json
import os
import subprocess
import sys

BENCHMARKS_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHARING_PROCESSES = 8
# The queries of the resident rows, after loading: lookups of keys drawn
# from the dataset, and keys(prefix) of the first few of them cut to four
# characters.
RESIDENT_LOOKUPS = 1000
RESIDENT_COMPLETIONS = 100


def probe_command(request):
    return [sys.executable, "-m", "suite.probe", json.dumps(request)]


def probe_env():
    env = dict(os.environ)
    path = env.get("PYTHONPATH")
    env["PYTHONPATH"] = BENCHMARKS_DIR + (os.pathsep + path if path else "")
    return env


def run_probe(request, timeout=3600):
    done = subprocess.run(
        probe_command(request), env=probe_env(), capture_output=True, text=True, timeout=timeout
    )
    if done.returncode != 0:
        raise RuntimeError(
            f"probe {request['task']} of {request.get('impl')} "
            f"failed: {done.stderr.strip()[-2000:]}"
        )
    return json.loads(done.stdout.strip().splitlines()[-1])


def proportional_set_size(pid):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1]) * 1024
    raise KeyError("Pss")


def _expect(child, word):
    line = child.stdout.readline().strip()
    if line != word:
        child.kill()
        raise RuntimeError(
            f"sharing probe said {line!r}, not {word!r}: {child.stderr.read()[-2000:]}"
        )


def shared_memory(impl_name, kind, path, mode, words_path, processes=SHARING_PROCESSES):
    """Bytes that `processes` processes holding one image add together.

    Every child imports its modules and stops; the sum of their proportional
    set sizes then is the baseline. Then each loads (or maps) the image and
    looks up every key, and the sum is read again: the difference counts a
    page shared by all of them once, a private page once per process.
    """
    request = {
        "task": "share",
        "impl": impl_name,
        "kind": kind,
        "path": path,
        "mode": mode,
        "words": words_path,
    }
    children = [
        subprocess.Popen(
            probe_command(request),
            env=probe_env(),
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        for _ in range(processes)
    ]
    try:
        for child in children:
            _expect(child, "ready")
        baseline = sum(proportional_set_size(c.pid) for c in children)
        for child in children:
            child.stdin.write("go\n")
            child.stdin.flush()
        for child in children:
            _expect(child, "done")
        loaded = sum(proportional_set_size(c.pid) for c in children)
        for child in children:
            child.stdin.write("quit\n")
            child.stdin.flush()
        for child in children:
            child.wait(timeout=60)
        return loaded - baseline
    finally:
        for child in children:
            if child.poll() is None:
                child.kill()
                child.wait()
