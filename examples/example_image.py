"""The small image the examples of docs/scaling.md serve when they are
given none, and what each of them checks its workers against."""

import contextlib
import os
import tempfile

import zarvo


def small_image(folder):
    """Saves an IntCompletionZARVO of 2000 keys in folder; its path."""
    keys = [f"key{i:05d}" for i in range(2000)]
    obj = zarvo.IntCompletionZARVO(zip(keys, range(len(keys))))
    path = os.path.join(folder, "small.zarvo")
    obj.save(path)
    return path


@contextlib.contextmanager
def image_path(argv):
    """The image named on the command line, or a small one in a temporary
    folder that lasts as long as the block."""
    with tempfile.TemporaryDirectory() as folder:
        yield argv[1] if len(argv) > 1 else small_image(folder)


def probes_and_answers(path, count=50):
    """The image at path loaded, its first count keys and a missing one as
    probes, and what it answers for each (-1 for none)."""
    obj = zarvo.IntCompletionZARVO().load(path)
    probes = obj.keys()[:count] + ["missing"]
    return obj, probes, [obj.get(key, -1) for key in probes]
