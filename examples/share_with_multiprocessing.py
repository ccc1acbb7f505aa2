"""One image serving a pool of processes, four ways (docs/scaling.md).

    python examples/share_with_multiprocessing.py [IMAGE]

Each route returns what the workers answered for the same probes; with no
image, a small one is built in a temporary folder.
"""

import multiprocessing
import sys
from multiprocessing import shared_memory

from example_image import image_path, probes_and_answers

import zarvo

# What a worker of each pool answers from.
_served = None


def _lookup(probes):
    return [_served.get(key, -1) for key in probes]


def _keep(obj):
    global _served
    _served = obj


def _map(path):
    _keep(zarvo.IntCompletionZARVO().mmap(path))


def _attach(name):
    # The attachment stays open for the life of the worker; the object
    # borrows its buffer (release() would let it close).
    memory = shared_memory.SharedMemory(name=name)
    _keep(zarvo.IntCompletionZARVO().viewbuffer(memory.buf))
    _keep.memory = memory


def _pool(method, initializer, argument, processes):
    context = multiprocessing.get_context(method)
    return context.Pool(processes, initializer=initializer, initargs=(argument,))


def by_fork(obj, probes, processes=2):
    """fork: the children inherit the parent's pages, copied only if written."""
    _keep(obj)
    with _pool("fork", _keep, obj, processes) as pool:
        return pool.map(_lookup, [probes] * processes)


def by_pickle(path, probes, processes=2, method="spawn"):
    """spawn with an mmapref object: each child gets a pickle naming the
    file and maps it, so the page cache holds one copy for all."""
    obj = zarvo.IntCompletionZARVO().mmapref(path)
    with _pool(method, _keep, obj, processes) as pool:
        return pool.map(_lookup, [probes] * processes)


def by_mmap(path, probes, processes=2, method="spawn"):
    """Every worker maps the file itself."""
    with _pool(method, _map, path, processes) as pool:
        return pool.map(_lookup, [probes] * processes)


def by_shared_memory(obj, probes, processes=2, method="spawn"):
    """The image copied once into shared memory that every worker views."""
    memory = shared_memory.SharedMemory(create=True, size=obj.nbytes)
    try:
        memory.buf[: obj.nbytes] = obj.tobytes()
        with _pool(method, _attach, memory.name, processes) as pool:
            return pool.map(_lookup, [probes] * processes)
    finally:
        memory.close()
        memory.unlink()


def main(argv):
    with image_path(argv) as path:
        obj, probes, expected = probes_and_answers(path)
        routes = {
            "fork": lambda: by_fork(obj, probes),
            "spawn + mmapref pickle": lambda: by_pickle(path, probes),
            "spawn + mmap per worker": lambda: by_mmap(path, probes),
            "spawn + shared_memory": lambda: by_shared_memory(obj, probes),
        }
        for name, route in routes.items():
            answers = route()
            assert all(a == expected for a in answers), name
            print(f"{name}: {len(answers)} workers agree")


if __name__ == "__main__":
    main(sys.argv)
