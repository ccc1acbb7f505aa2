"""The streaming builds of a set too large to hold as Python objects.

The 20-million-key set is generated to a file once (cached), sorted in
byte order to a second file, and built straight from that file: by the
command-line tool (`zarvo-build --sorted`) and by
`ZARVO.fromsortedfile(path)` in a fresh interpreter. Each build is a child
process of its own; its wall time and peak resident set (the rusage of
that child alone) are recorded with the size of the image written. No
peer builds from a file without holding the keys, so the rows have zarvo
alone, and the peak is set against the image size.
"""

import json
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import time

from . import datasets, memory, peers, timing
from .rows import Row

RUNS = 3

MODULE_CHILD = r"""
import sys, zarvo
zarvo.ZARVO.fromsortedfile(sys.argv[1]).save(sys.argv[2])
"""


def find_tool(name):
    for directory in (sysconfig.get_path("scripts"), os.path.dirname(sys.executable)):
        path = os.path.join(directory, name)
        if os.access(path, os.X_OK):
            return path
    return shutil.which(name)


def sorted_file(cache_dir, count):
    path = datasets.ensure_synthetic(cache_dir, count)
    target = path.replace(".txt", ".sorted.txt")
    if not os.path.exists(target):
        partial = target + ".partial"
        env = dict(os.environ, LC_ALL="C")
        subprocess.run(["sort", "-S", "25%", "-o", partial, path], env=env, check=True)
        os.replace(partial, target)
    return target


def run_child(command):
    """Wall seconds and peak resident bytes of one child process."""
    start = time.perf_counter()
    child = subprocess.Popen(command, env=memory.probe_env())
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise RuntimeError(f"{command[0]} failed with status {child.returncode}")
    return seconds, usage.ru_maxrss * 1024


def stream_rows(keys_path, count, work_dir, runs=RUNS):
    tool = find_tool("zarvo-build")
    image = os.path.join(work_dir, "stream.zarvo")
    ways = {
        "tool": ("zarvo-build --sorted -o IMAGE FILE", [tool, "--sorted", "-q", "-o", image]),
        "module": (
            "ZARVO.fromsortedfile(path).save(IMAGE)",
            [sys.executable, "-c", MODULE_CHILD, keys_path, image],
        ),
    }
    made = []
    for way, (call, command) in ways.items():
        build = Row(
            f"build/keys/stream-{way}",
            "Build",
            f"build an image from a sorted file, streaming ({way})",
            "keys/s",
            None,
            {"zarvo": call},
        )
        peak = Row(
            f"peak/keys/stream-{way}",
            "Size and memory",
            f"peak memory of building from a sorted file, streaming ({way})",
            "MB",
            None,
            {"zarvo": call},
        )
        if way == "tool" and tool is None:
            build.skipped["zarvo"] = peak.skipped["zarvo"] = "zarvo-build is not installed"
            made += [build, peak]
            continue
        if way == "tool":
            command = command + [keys_path]
        samples = [run_child(command) for _ in range(runs)]
        size = os.path.getsize(image)
        build.results["zarvo"] = timing.summary([s / count for s, _ in samples])
        peak.results["zarvo"] = timing.summary([p for _, p in samples])
        median_peak = peak.results["zarvo"]["median"]
        peak.extra["image_bytes"] = size
        peak.extra["peak_per_image"] = median_peak / size
        peak.notes["zarvo"] = f"{median_peak / size:.2f}x the image ({size / 1e6:,.0f} MB)"
        made += [build, peak]
        print(
            f"  [stream] {way}: {build.results['zarvo']['median'] * count:.1f} s, "
            f"peak {median_peak / 1e6:,.0f} MB, image {size / 1e6:,.0f} MB",
            file=sys.stderr,
            flush=True,
        )
    return made


def run_stream_dataset(name, results_dir, cache_dir, module_build, count=datasets.STREAM_SIZE):
    started = time.time()
    keys_path = sorted_file(cache_dir, count)
    work_dir = tempfile.mkdtemp(prefix=f"zarvo-bench-{name}-")
    try:
        done = stream_rows(keys_path, count, work_dir)
    finally:
        shutil.rmtree(work_dir, ignore_errors=True)
    zarvo_impl = peers.BY_NAME["zarvo"]
    result = {
        "dataset": name,
        "source": f"generated URL paths, sorted, cached in {keys_path} ({count} keys)",
        "keys": count,
        "large": True,
        "smoke": False,
        "impls": {"zarvo": zarvo_impl.version()},
        "module_build": module_build,
        "not_installed": [],
        "left_out": [impl.name for impl in peers.IMPLS if impl.name != "zarvo"],
        "loop": None,
        "umlaut_queries": 0,
        "rows": [row.as_dict() for row in done],
        "faults": [],
        "seconds": time.time() - started,
    }
    os.makedirs(results_dir, exist_ok=True)
    path = os.path.join(results_dir, f"{name}.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(result, f, indent=1, ensure_ascii=False)
    return path
