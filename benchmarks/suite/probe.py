"""The child side of the memory figures: one fresh interpreter per figure.

    python -m suite.probe '{"task": "load", ...}'

Tasks (the argument is one JSON object; the answer one JSON line):

- load: load an image from a file; answers the growth of the resident set
  from just before to just after loading, and the seconds it took.
- build: build from a dataset's keys, prepared before measuring; answers
  the peak growth of the resident set while building (from VmHWM, reset
  just before), the growth that stays, and the seconds.
- resident: load, map or take from a buffer an image (a buffer's bytes
  are read or mapped before measuring), then look up and complete keys of
  a word file; answers the growth of private memory (RssAnon) and of file
  pages mapped in (RssFile) from just before loading to after the queries.
- share: one of the processes of the sharing figure. Prints "ready" once
  its modules are imported, waits for "go" on stdin, loads or maps the
  image and looks up every key of a word file, prints "done" and waits for
  "quit"; the parent reads its proportional set size meanwhile.
"""

import gc
import importlib
import json
import mmap
import random
import sys
import time

from . import datasets, peers


def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise KeyError(field)


def reset_peak():
    # Writing 5 to clear_refs resets VmHWM to the current resident size.
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


def open_image(impl, kind, path, mode, buffer=None):
    if mode == "mmap":
        return impl.mmap(kind, path)
    if buffer is not None:
        return impl.frombuffer(kind, buffer)
    return impl.load(kind, path)


def read_buffer(path, mode):
    """What frombuffer loads from in mode buffer (the bytes of the file) or
    mapped (a read-only map of it); None in the other modes."""
    if mode not in ("buffer", "mapped"):
        return None
    with open(path, "rb") as f:
        if mode == "buffer":
            return f.read()
        return mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)


def task_load(request):
    impl = peers.BY_NAME[request["impl"]]
    importlib.import_module(impl.module)
    gc.collect()
    before = status("VmRSS")
    start = time.perf_counter()
    obj = open_image(impl, request["kind"], request["path"], request.get("mode", "load"))
    seconds = time.perf_counter() - start
    gc.collect()
    after = status("VmRSS")
    if obj is None:
        return {"skipped": "not offered"}
    return {"rss": after - before, "seconds": seconds}


def task_build(request):
    impl = peers.BY_NAME[request["impl"]]
    dataset = datasets.load(request["dataset"], request["cache_dir"])
    data = peers.BuildData(dataset.keys)
    presorted = request["presorted"]
    data.prepare(impl.needs(request["kind"], presorted))
    del dataset
    importlib.import_module(impl.module)
    gc.collect()
    before = status("VmRSS")
    reset_peak()
    start = time.perf_counter()
    obj = impl.build(request["kind"], data, presorted)
    seconds = time.perf_counter() - start
    peak = status("VmHWM")
    gc.collect()
    after = status("VmRSS")
    if obj is None:
        return {"skipped": "not offered"}
    return {
        "peak": peak - before,
        "rss": after - before,
        "seconds": seconds,
        "keys": len(data.keys),
    }


def task_share(request):
    impl = peers.BY_NAME[request["impl"]]
    importlib.import_module(impl.module)
    gc.collect()
    print("ready", flush=True)
    if sys.stdin.readline().strip() != "go":
        return None
    obj = open_image(impl, request["kind"], request["path"], request["mode"])
    with open(request["words"], encoding="utf-8") as f:
        for line in f:
            key = line.rstrip("\n")
            if impl.name == "dartsclone":
                obj.exact_match_search(key.encode("utf-8"))
            else:
                key in obj
    print("done", flush=True)
    sys.stdin.readline()
    return None


def sample_lines(path, count):
    """count lines of a file in random order, read without ever holding the
    others: the memory they had held would be reused by the loading, and
    hide its growth."""
    rng = random.Random(1)
    with open(path, encoding="utf-8") as f:
        total = sum(1 for _ in f)
    chosen = set(rng.sample(range(total), min(count, total)))
    with open(path, encoding="utf-8") as f:
        lines = [line.rstrip("\n") for n, line in enumerate(f) if n in chosen]
    rng.shuffle(lines)
    return lines


def task_resident(request):
    impl = peers.BY_NAME[request["impl"]]
    importlib.import_module(impl.module)
    kind, path, mode = request["kind"], request["path"], request["mode"]
    buffer = read_buffer(path, mode)
    lookups = sample_lines(request["words"], request["lookups"])
    gc.collect()
    before = status("RssAnon"), status("RssFile")
    obj = open_image(impl, kind, path, mode, buffer)
    if obj is None:
        return {"skipped": "not offered"}
    for word in lookups:
        word in obj
    for word in lookups[: request["completions"]]:
        obj.keys(word[:4])
    gc.collect()
    return {"anon": status("RssAnon") - before[0], "file": status("RssFile") - before[1]}


TASKS = {"load": task_load, "build": task_build, "share": task_share, "resident": task_resident}


def main(argv):
    request = json.loads(argv[1])
    answer = TASKS[request["task"]](request)
    if answer is not None:
        print(json.dumps(answer), flush=True)


if __name__ == "__main__":
    main(sys.argv)
