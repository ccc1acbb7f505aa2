"""One image serving a Dask cluster, three ways (docs/scaling.md).

    python examples/share_with_dask.py [IMAGE]

Routes: a broadcast scatter (the image copied into every worker, out of
band), an mmapref object passed to tasks (each worker maps the file), and
a map each worker opens once for its process.
"""

import functools
import sys

from example_image import image_path, probes_and_answers

import zarvo


def lookup(obj, probes):
    return [obj.get(key, -1) for key in probes]


@functools.lru_cache(maxsize=None)
def mapped(path):
    """The process's own map of path, opened on first use."""
    return zarvo.IntCompletionZARVO().mmap(path)


def lookup_in_file(path, probes):
    return lookup(mapped(path), probes)


def gather(client, futures, timeout=120):
    """The results, or TimeoutError rather than waiting for ever on a task
    that no worker can run."""
    from dask.distributed import wait

    wait(futures, timeout=timeout)
    return client.gather(futures)


def by_broadcast(client, obj, probes):
    future = client.scatter(obj, broadcast=True)
    return gather(client, [client.submit(lookup, future, probes, pure=False) for _ in range(4)])


def by_reference(client, path, probes):
    obj = zarvo.IntCompletionZARVO().mmapref(path)
    return gather(client, [client.submit(lookup, obj, probes, pure=False) for _ in range(4)])


def by_worker_map(client, path, probes):
    return gather(
        client, [client.submit(lookup_in_file, path, probes, pure=False) for _ in range(4)]
    )


def worker_sizes(client, future):
    """The size the scheduler has for a scattered object."""
    return client.run_on_scheduler(lambda dask_scheduler: dask_scheduler.tasks[future.key].nbytes)


def main(argv):
    from dask.distributed import Client, LocalCluster

    with image_path(argv) as path:
        obj, probes, expected = probes_and_answers(path)
        with (
            LocalCluster(
                n_workers=2, threads_per_worker=1, processes=True, dashboard_address="127.0.0.1:0"
            ) as cluster,
            Client(cluster) as client,
        ):
            for name, route in [
                ("broadcast", lambda: by_broadcast(client, obj, probes)),
                ("mmapref object", lambda: by_reference(client, path, probes)),
                ("map per worker", lambda: by_worker_map(client, path, probes)),
            ]:
                answers = route()
                assert all(a == expected for a in answers), name
                print(f"{name}: {len(answers)} tasks agree")
            future = client.scatter(obj)
            print("scheduler's size of the scattered object:", worker_sizes(client, future))


if __name__ == "__main__":
    main(sys.argv)
