"""One image serving Ray actors, two ways (docs/scaling.md).

    python examples/share_with_ray.py [IMAGE]

ray.put stores the image once in the object store; each actor's ray.get
then serves from the store's shared memory instead of a copy of its own.
An mmapref object sends only the file's name, and each actor maps it.
"""

import sys

from example_image import image_path, probes_and_answers

import zarvo


def make_actor_class(ray):
    @ray.remote
    class Server:
        def __init__(self, obj):
            # Arguments that are object refs arrive resolved: obj serves
            # from the object store (or from the file it names).
            self.obj = obj

        def lookup(self, probes):
            return [self.obj.get(key, -1) for key in probes]

        def borrowed(self):
            return self.obj.borrowed

    return Server


def run(ray, path, actors=2):
    obj, probes, expected = probes_and_answers(path)
    server = make_actor_class(ray)
    results = {}
    for name, shipped in [
        ("ray.put", ray.put(obj)),
        ("mmapref object", zarvo.IntCompletionZARVO().mmapref(path)),
    ]:
        group = [server.remote(shipped) for _ in range(actors)]
        answers = ray.get([a.lookup.remote(probes) for a in group])
        assert all(a == expected for a in answers), name
        results[name] = ray.get([a.borrowed.remote() for a in group])
        for a in group:
            ray.kill(a)
    return results


def main(argv):
    import ray

    ray.init(num_cpus=2, include_dashboard=False, log_to_driver=False)
    try:
        with image_path(argv) as path:
            for name, borrowed in run(ray, path).items():
                print(f"{name}: actors agree, serving in place: {borrowed}")
    finally:
        ray.shutdown()


if __name__ == "__main__":
    main(sys.argv)
