"""The machine and tree the figures were taken on."""

import os
import platform
import random
import subprocess
import timeit

REPO_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def _lscpu():
    try:
        out = subprocess.run(["lscpu"], capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return {}
    fields = {}
    for line in out.splitlines():
        key, _, value = line.partition(":")
        fields.setdefault(key.strip(), value.strip())
    return fields


def _memory():
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemTotal:"):
                    return f"{int(line.split()[1]) / 2**20:.1f} GiB"
    except OSError:
        pass
    return "unknown"


def _commit():
    def git(*args):
        return subprocess.run(
            ["git", "-C", REPO_DIR, *args], capture_output=True, text=True, check=True
        ).stdout.strip()

    try:
        commit = git("rev-parse", "--short", "HEAD")
        dirty = git("status", "--porcelain", "--untracked-files=no")
    except (OSError, subprocess.CalledProcessError):
        return "unknown"
    return commit + (" with uncommitted changes" if dirty else "")


def set_lookup_ns(size, queries=200_000):
    """ns per `key in set` of fresh str queries, for a set of `size` keys:
    small sets stay in cache, large ones show what a miss to memory costs."""
    rng = random.Random(size)
    keys = [f"key-{rng.getrandbits(48):012x}" for _ in range(size)]
    key_set = set(keys)
    items = [k.encode().decode() for k in rng.choices(keys, k=queries)]
    for k in items:
        k in key_set  # noqa: B015 - caches every query's hash
    loop = "for k in items:\n    k in key_set"
    best = min(
        timeit.repeat(loop, number=1, repeat=5, globals={"items": items, "key_set": key_set})
    )
    return best / queries * 1e9


def describe(scale=True):
    """The machine; with scale, also what a set lookup costs in cache and
    in memory (some seconds)."""
    cpu = _lscpu()
    info = {
        "cpu": cpu.get("Model name", platform.processor() or "unknown"),
        "cores": cpu.get("CPU(s)", str(os.cpu_count())),
        "memory": _memory(),
        "kernel": f"Linux {platform.release()}",
        "python": platform.python_version(),
        "commit": _commit(),
    }
    if scale:
        info["set_small_ns"] = set_lookup_ns(2_000)
        info["set_large_ns"] = set_lookup_ns(2_000_000)
    return info
