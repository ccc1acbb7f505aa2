"""Maps shared by processes, and the one hazard of a map: a file truncated
under it. Each case runs in child processes, so that the signal of the
hazard ends a child and not the test run."""

import os
import signal
import subprocess
import sys
import textwrap

import zarvo

CHILD_ENV = dict(
    os.environ, PYTHONPATH=os.pathsep.join([os.path.dirname(zarvo.__file__)] + sys.path)
)


def run_child(source, *arguments):
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(source), *arguments],
        env=CHILD_ENV,
        capture_output=True,
        text=True,
        timeout=60,
    )


def test_processes_share_one_file(tmp_path):
    keys = [f"key{n}" for n in range(5000)]
    path = tmp_path / "shared.zarvo"
    zarvo.IntCompletionZARVO((k, n) for n, k in enumerate(keys)).save(str(path))
    child = """
        import sys, zarvo
        obj = zarvo.IntCompletionZARVO().mmap(sys.argv[1])
        assert any(sys.argv[1] in line for line in open("/proc/self/maps"))
        assert obj["key4321"] == 4321 and obj.keys("key499") == ["key499", "key4990",
            "key4991", "key4992", "key4993", "key4994", "key4995", "key4996",
            "key4997", "key4998", "key4999"]
        sys.stdout.write("%d\\n" % len(obj.keys()))
    """
    children = [
        subprocess.Popen(
            [sys.executable, "-c", textwrap.dedent(child), str(path)],
            env=CHILD_ENV,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        for _ in range(2)
    ]
    results = [c.communicate(timeout=60) for c in children]
    assert [c.returncode for c in children] == [0, 0], results
    assert [out for out, _ in results] == ["5000\n", "5000\n"]


def test_file_truncated_under_a_map_kills_the_reader(tmp_path):
    path = tmp_path / "truncated.zarvo"
    obj = zarvo.CompletionZARVO(f"word{n}" for n in range(20000))
    obj.save(str(path))
    child = """
        import os, sys, zarvo
        obj = zarvo.CompletionZARVO().mmap(sys.argv[1])
        assert "word5" in obj
        os.truncate(sys.argv[1], 0)
        sys.stdout.write("truncated\\n")
        sys.stdout.flush()
        obj.keys()
        sys.stdout.write("not reached\\n")
    """
    result = run_child(child, str(path))
    assert result.returncode == -signal.SIGBUS, result
    assert result.stdout == "truncated\n"
    # This process never mapped the file and goes on unaffected.
    assert obj.keys("word1999") == [
        "word1999",
        "word19990",
        "word19991",
        "word19992",
        "word19993",
        "word19994",
        "word19995",
        "word19996",
        "word19997",
        "word19998",
        "word19999",
    ]


def test_file_replaced_by_rename_keeps_the_old_map(tmp_path):
    path = tmp_path / "renamed.zarvo"
    zarvo.CompletionZARVO(["old"]).save(str(path))
    obj = zarvo.CompletionZARVO().mmap(str(path))
    fresh = tmp_path / "renamed.zarvo.new"
    zarvo.CompletionZARVO(["new"]).save(str(fresh))
    os.replace(fresh, path)
    assert obj.keys() == ["old"]
    assert zarvo.CompletionZARVO().mmap(str(path)).keys() == ["new"]
