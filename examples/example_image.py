"""The small image the examples of docs/scaling.md serve when they are
given none."""

import os

import zarvo


def small_image(folder):
    """Saves an IntCompletionZARVO of 2000 keys in folder; its path."""
    keys = [f"key{i:05d}" for i in range(2000)]
    obj = zarvo.IntCompletionZARVO(zip(keys, range(len(keys))))
    path = os.path.join(folder, "small.zarvo")
    obj.save(path)
    return path
