"""The child side of the memory figures: one fresh interpreter per figure.

    python -m suite.probe '{"task": "load", ...}'

Tasks (the argument is one JSON object; the answer one JSON line):

- load: load an image from a file; answers the growth of the resident set
  from just before to just after loading, and the seconds it took.
- build: build from a dataset's keys, prepared before measuring; answers
  the peak growth of the resident set while building (from VmHWM, reset
  just before), the growth that stays, and the seconds.
- share: one of the processes of the sharing figure. Prints "ready" once
  its modules are imported, waits for "go" on stdin, loads or maps the
  image and looks up every key of a word file, prints "done" and waits for
  "quit"; the parent reads its proportional set size meanwhile.
"""

import gc
import importlib
import json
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


def open_image(impl, kind, path, mode):
    if mode == "mmap":
        return impl.mmap(kind, path)
    return impl.load(kind, path)


def task_load(request):
    impl = peers.BY_NAME[request["impl"]]
    importlib.import_module(impl.module)
    gc.collect()
    before = status("VmRSS")
    start = time.perf_counter()
    obj = open_image(impl, request["kind"], request["path"],
                     request.get("mode", "load"))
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
    return {"peak": peak - before, "rss": after - before, "seconds": seconds,
            "keys": len(data.keys)}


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


TASKS = {"load": task_load, "build": task_build, "share": task_share}


def main(argv):
    request = json.loads(argv[1])
    answer = TASKS[request["task"]](request)
    if answer is not None:
        print(json.dumps(answer), flush=True)


if __name__ == "__main__":
    main(sys.argv)
