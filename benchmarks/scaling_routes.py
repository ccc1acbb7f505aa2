"""The cost of each way of sharing one image among worker processes: the
time to ship it, the memory each worker adds (PSS, so shared pages count
once among the processes that map them), and lookups per second.

    python benchmarks/scaling_routes.py IMAGE [ROUTE ...]

IMAGE is an IntCompletionZARVO file. Routes: dask-broadcast, dask-mmap,
dask-mmapref, ray-put, ray-mmapref, mp-fork, mp-spawn-pickle,
mp-spawn-mmapref, mp-mmap, mp-shared-memory, lookups (in one process,
against marisa-trie and a dict). docs/scaling.md has the figures.
"""

import multiprocessing
import os
import random
import sys
import time
from multiprocessing import shared_memory

import zarvo

WORKERS = 4
_held = {}


def pss_mb():
    with open("/proc/self/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def uss_mb():
    """Memory of the process's own, shared with no other process."""
    import psutil

    return psutil.Process().memory_full_info().uss / 2**20


def touch(obj):
    """Reads every page of the image, as a long run of lookups would."""
    len(obj.tobytes())
    return obj


def hold(obj):
    _held["obj"] = touch(obj)
    return pss_mb()


def hold_map(path):
    return hold(zarvo.IntCompletionZARVO().mmap(path))


def probe(obj=None):
    obj = obj if obj is not None else _held["obj"]
    return obj.get("key", -1), pss_mb()


def report(route, ship, before, after):
    added = [a - b for a, b in zip(after, before)]
    print(
        f"{route:18s} ship {ship:6.2f} s   PSS added per worker "
        f"{min(added):7.1f}..{max(added):7.1f} MB   total {sum(added):8.1f} MB",
        flush=True,
    )


def dask_routes(path, routes):
    from dask.distributed import Client, LocalCluster

    obj = zarvo.IntCompletionZARVO().load(path)
    with (
        LocalCluster(
            n_workers=WORKERS, threads_per_worker=1, processes=True, dashboard_address="127.0.0.1:0"
        ) as cluster,
        Client(cluster) as client,
    ):
        for route in routes:
            client.restart()
            before = list(client.run(pss_mb).values())
            start = time.perf_counter()
            if route == "dask-broadcast":
                future = client.scatter(obj, broadcast=True)
                ship = time.perf_counter() - start
                after = list(client.run(lambda: pss_mb()).values())
                del future
            elif route == "dask-mmap":
                client.run(hold_map, path)
                ship = time.perf_counter() - start
                after = list(client.run(pss_mb).values())
            else:
                ref = zarvo.IntCompletionZARVO().mmapref(path)
                client.run(hold, ref)
                ship = time.perf_counter() - start
                after = list(client.run(pss_mb).values())
            report(route, ship, before, after)


def ray_routes(path, routes):
    import ray

    ray.init(num_cpus=WORKERS, include_dashboard=False, log_to_driver=False)

    @ray.remote
    class Holder:
        def pss(self):
            return pss_mb(), uss_mb()

        def take(self, obj):
            self.obj = touch(obj)
            return pss_mb(), uss_mb()

    obj = zarvo.IntCompletionZARVO().load(path)
    try:
        for route in routes:
            actors = [Holder.remote() for _ in range(WORKERS)]
            before = ray.get([a.pss.remote() for a in actors])
            start = time.perf_counter()
            if route == "ray-put":
                shipped = ray.put(obj)
            else:
                shipped = zarvo.IntCompletionZARVO().mmapref(path)
            after = ray.get([a.take.remote(shipped) for a in actors])
            report(
                route,
                time.perf_counter() - start,
                *([m[0] for m in measured] for measured in (before, after)),
            )
            own = [a[1] - b[1] for a, b in zip(after, before)]
            print(
                f"{'':18s} private memory (USS) added per actor {min(own):.1f}..{max(own):.1f} MB"
            )
            for a in actors:
                ray.kill(a)
            del shipped
    finally:
        ray.shutdown()


def _child(conn, obj, path, name):
    if name is not None:
        memory = shared_memory.SharedMemory(name=name)
        obj = zarvo.IntCompletionZARVO().viewbuffer(memory.buf)
    elif path is not None:
        obj = zarvo.IntCompletionZARVO().mmap(path)
    base = conn.recv()
    touch(obj)
    conn.send((base, pss_mb()))
    conn.recv()


def _idle(conn):
    conn.send(pss_mb())
    conn.recv()


def mp_routes(path, routes):
    for route in routes:
        method = "fork" if route == "mp-fork" else "spawn"
        context = multiprocessing.get_context(method)
        # The baseline: an interpreter of the same kind holding nothing,
        # started before the parent loads the image.
        parent, child = context.Pipe()
        idle = context.Process(target=_idle, args=(child,))
        idle.start()
        baseline = parent.recv()
        parent.send(None)
        idle.join()
        if route == "mp-spawn-mmapref":
            obj = zarvo.IntCompletionZARVO().mmapref(path)
        else:
            obj = zarvo.IntCompletionZARVO().load(path)
        memory = None
        if route == "mp-shared-memory":
            memory = shared_memory.SharedMemory(create=True, size=obj.nbytes)
            memory.buf[: obj.nbytes] = obj.tobytes()
        start = time.perf_counter()
        pipes, processes = [], []
        for _ in range(WORKERS):
            parent, child = context.Pipe()
            shipped = obj if route in ("mp-fork", "mp-spawn-pickle", "mp-spawn-mmapref") else None
            process = context.Process(
                target=_child,
                args=(
                    child,
                    shipped,
                    path if route == "mp-mmap" else None,
                    memory.name if memory else None,
                ),
            )
            process.start()
            pipes.append(parent)
            processes.append(process)
        for parent in pipes:
            parent.send(baseline)
        after = [parent.recv()[1] for parent in pipes]
        ship = time.perf_counter() - start
        for parent, process in zip(pipes, processes):
            parent.send(None)
            process.join()
        if memory is not None:
            memory.close()
            memory.unlink()
        report(route, ship, [baseline] * WORKERS, after)


def lookups(path):
    obj = zarvo.IntCompletionZARVO().load(path)
    keys = obj.keys()
    rng = random.Random(1)
    probes = rng.sample(keys, 200000) + [k + "#" for k in rng.sample(keys, 200000)]
    rng.shuffle(probes)

    def rate(fn):
        start = time.perf_counter()
        fn()
        return len(probes) / (time.perf_counter() - start)

    get = obj.get
    print(f"zarvo get          {rate(lambda: [get(k, -1) for k in probes]):12,.0f} lookups/s")
    print(f"zarvo in           {rate(lambda: [k in obj for k in probes]):12,.0f} lookups/s")
    try:
        import marisa_trie
    except ImportError:
        marisa_trie = None
    if marisa_trie is not None:
        trie = marisa_trie.RecordTrie("<i", ((k, (i,)) for i, k in enumerate(keys)))
        tget = trie.get
        print(f"marisa RecordTrie  {rate(lambda: [tget(k, -1) for k in probes]):12,.0f} lookups/s")
        print(f"marisa in          {rate(lambda: [k in trie for k in probes]):12,.0f} lookups/s")
        print(f"marisa image       {len(trie.tobytes()) / 1e6:12.1f} MB")
    table = dict(zip(keys, range(len(keys))))
    dget = table.get
    print(f"dict get           {rate(lambda: [dget(k, -1) for k in probes]):12,.0f} lookups/s")
    as_set = set(keys)
    print(f"set in             {rate(lambda: [k in as_set for k in probes]):12,.0f} lookups/s")
    print(f"zarvo image        {obj.nbytes / 1e6:12.1f} MB")


def main(argv):
    path = argv[1]
    routes = argv[2:] or [
        "dask-broadcast",
        "dask-mmap",
        "dask-mmapref",
        "ray-put",
        "ray-mmapref",
        "mp-fork",
        "mp-spawn-pickle",
        "mp-spawn-mmapref",
        "mp-mmap",
        "mp-shared-memory",
        "lookups",
    ]
    print(f"image {os.path.getsize(path) / 1e6:.1f} MB, {WORKERS} workers, zarvo {zarvo.__file__}")
    dask_routes(path, [r for r in routes if r.startswith("dask-")])
    ray = [r for r in routes if r.startswith("ray-")]
    if ray:
        ray_routes(path, ray)
    mp_routes(path, [r for r in routes if r.startswith("mp-")])
    if "lookups" in routes:
        lookups(path)


if __name__ == "__main__":
    main(sys.argv)
