"""Load time and memory of a CompletionZARVO image loaded by copying (load)
and without copying (mmap, frombuffer), and the memory of processes that
share one map.

Usage: python benchmarks/zero_copy.py [WORD_LIST] [PROCESSES]

Every measurement runs in a fresh interpreter, so that no earlier load
leaves pages behind:
- load time: the best of 20 loads in that process; the growth of resident
  memory (RssAnon and RssFile of /proc/self/status: private memory, and
  file pages mapped in, which the page cache shares) after loading and
  after 1000 random lookups and 100 keys(prefix) calls;
- PROCESSES children (8 by default) load the same file and answer queries
  that touch every key, then wait while their proportional set size
  (Pss of /proc/<pid>/smaps_rollup, which splits shared pages between the
  processes that map them) is read, once with load and once with mmap.

The word list defaults to Debian's wamerican-huge.
"""

import os
import subprocess
import sys
import tempfile
import textwrap

import zarvo

DEFAULT_WORDS = "/usr/share/dict/american-english-huge"
DEFAULT_PROCESSES = 8

# The loaders, as statements run in the child with path bound.
LOADERS = {
    "load": "obj = zarvo.CompletionZARVO().load(path)",
    "mmap": "obj = zarvo.CompletionZARVO().mmap(path)",
    # The bytes are read before the clock starts; only the loading is timed.
    "frombuffer(bytes)": "obj = zarvo.CompletionZARVO().frombuffer(data)",
    "frombuffer(mmap.mmap)": "obj = zarvo.CompletionZARVO().frombuffer(mapped)",
}

SINGLE_CHILD = """
    import mmap, random, sys, time, zarvo
    path, statement = sys.argv[1], sys.argv[2]
    code = compile(statement, "<loader>", "exec")

    def memory_kib():
        # Private memory, and file pages mapped into the process (shared
        # with the page cache and with every other process mapping them).
        found = {}
        with open("/proc/self/status") as status:
            for line in status:
                name, _, value = line.partition(":")
                if name in ("RssAnon", "RssFile"):
                    found[name] = int(value.split()[0])
        return found["RssAnon"], found["RssFile"]

    data = open(path, "rb").read() if "data" in statement else None
    with open(path, "rb") as f:
        mapped = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) if "mapped" in statement else None
    words = [line.rstrip("\\n") for line in open(sys.argv[3], encoding="utf-8")]
    lookups = random.Random(1).sample(words, 1000)
    del words
    before = memory_kib()
    times = []
    for _ in range(20):
        start = time.perf_counter()
        exec(code)
        times.append(time.perf_counter() - start)
        if len(times) < 20:
            del obj
    loaded = memory_kib()
    for word in lookups:
        assert word in obj
    for word in lookups[:100]:
        obj.keys(word[:4])
    queried = memory_kib()
    print(min(times), *before, *loaded, *queried)
"""

SHARING_CHILD = """
    import sys, zarvo
    obj = getattr(zarvo.CompletionZARVO(), sys.argv[2])(sys.argv[1])
    # Every key: every page of the dictionary and the guide is touched.
    assert len(obj.keys()) > 0
    print("ready", flush=True)
    sys.stdin.readline()
"""


def child_command(source, *arguments):
    return [sys.executable, "-c", textwrap.dedent(source), *arguments]


def child_env():
    # The children import the module this script imports.
    paths = [os.path.dirname(zarvo.__file__)] + sys.path
    return dict(os.environ, PYTHONPATH=os.pathsep.join(paths))


def read_words(path):
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n") for line in f if line.rstrip("\n")]


def pss_kib(pid):
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def image_pss_kib(pid, path):
    """The proportional set size of the image file's mapping alone."""
    total, inside = 0, False
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            fields = line.split()
            if "-" in fields[0] and len(fields) >= 5:
                inside = fields[-1] == path
            elif inside and fields[0] == "Pss:":
                total += int(fields[1])
    return total


def measure_single(path, words_path):
    print("Memory as growth of private (anon) / file-mapped (file) resident KiB.")
    print(f"{'loader':24}{'load time':>12}{'after load':>20}{'after queries':>20}")
    for name, statement in LOADERS.items():
        out = subprocess.run(child_command(SINGLE_CHILD, path, statement, words_path),
                             env=child_env(), check=True, capture_output=True,
                             text=True).stdout.split()
        seconds = float(out[0])
        anon0, file0, anon1, file1, anon2, file2 = map(int, out[1:])
        print(f"{name:24}{seconds * 1e6:>9.1f} us"
              f"{f'{anon1 - anon0:+} / {file1 - file0:+}':>20}"
              f"{f'{anon2 - anon0:+} / {file2 - file0:+}':>20}")


def measure_sharing(path, processes):
    print(f"\n{processes} processes answering queries over every key:")
    baseline = None
    for method in ("load", "mmap"):
        children = [subprocess.Popen(child_command(SHARING_CHILD, path, method),
                                     env=child_env(), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
                    for _ in range(processes)]
        for child in children:
            assert child.stdout.readline() == "ready\n"
        total = sum(pss_kib(child.pid) for child in children)
        image = sum(image_pss_kib(child.pid, path) for child in children)
        for child in children:
            child.communicate("\n")
        line = f"  {method:5} total PSS {total:>9} KiB"
        if method == "mmap":
            line += f" (of it the shared image: {image} KiB in all)"
            line += f", {baseline - total} KiB less than with load" if baseline else ""
        baseline = total
        print(line)


def main():
    words_path = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_WORDS
    processes = int(sys.argv[2]) if len(sys.argv) > 2 else DEFAULT_PROCESSES
    words = read_words(words_path)
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "words.zarvo")
        zarvo.CompletionZARVO(words).save(path)
        print(f"{len(words)} words, image of {os.path.getsize(path) / 2**20:.1f} MiB\n")
        measure_single(path, words_path)
        measure_sharing(path, processes)


if __name__ == "__main__":
    main()
