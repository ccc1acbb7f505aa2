"""Recursion that runs through the module (a Python override calling back
into a native method that calls the override again) ends in RecursionError
on every interpreter version, never in exhausted memory or a crash. Each
case runs in a child with a memory limit and a timeout."""

import os
import subprocess
import sys
import textwrap

import pytest

UNDER_ASAN = "asan" in os.environ.get("LD_PRELOAD", "")

# class, overridden method, body of the override, the call that starts it.
# The overrides take *args: some interpreters count such frames apart from
# the recursion limit, so only the module's own guard stops them.
CASES = {
    "has_key through in": ("ZARVO", "has_key", "return 'a' in self", "'a' in obj"),
    "b_has_key through in": ("CompletionZARVO", "b_has_key", "return 'a' in self", "'a' in obj"),
    "tobytes through pickling": (
        "ZARVO",
        "tobytes",
        "return self.__reduce__()",
        "obj.__reduce__()",
    ),
    "frombytes through setstate": (
        "CompletionZARVO",
        "frombytes",
        "return self.__setstate__(b'')",
        "obj.__setstate__(b'')",
    ),
    "b_prefixes through prefixes": (
        "ZARVO",
        "b_prefixes",
        "return self.prefixes('a')",
        "obj.prefixes('a')",
    ),
    "get through subscript": ("IntZARVO", "get", "return self['a']", "obj['a']"),
    "build through init": (
        "ZARVO",
        "_build_from_iterable",
        "return self.__init__(['a'], True)",
        "obj.__init__(['a'], True)",
    ),
    "write through save": ("ZARVO", "write", "return self.save(PATH)", "obj.save(PATH)"),
    "get_value through get": ("BytesZARVO", "get_value", "return self.get('a')", "obj.get('a')"),
}


def run_child(code, tmp_path):
    limit = (
        ""
        if UNDER_ASAN
        else ("import resource\nresource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))\n")
    )
    return subprocess.run(
        [sys.executable, "-c", limit + textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=120,
        cwd=tmp_path,
    )


@pytest.mark.parametrize("case", list(CASES))
def test_recursion_through_an_override_raises_recursion_error(case, tmp_path):
    cls, name, body, start = CASES[case]
    result = run_child(
        f"""
        import zarvo
        PATH = "image.z"
        class Sub(zarvo.{cls}):
            def {name}(self, *args):
                {body}
        obj = Sub.__new__(Sub)
        zarvo.{cls}.frombytes(obj, zarvo.{cls}().tobytes())
        try:
            {start}
        except RecursionError:
            print("RecursionError")
    """,
        tmp_path,
    )
    assert result.stdout.strip() == "RecursionError", (result.returncode, result.stderr[-2000:])


@pytest.mark.skipif(sys.version_info < (3, 12), reason="__buffer__ needs Python 3.12")
def test_recursion_through_a_buffer_exporter(tmp_path):
    result = run_child(
        """
        import zarvo
        obj = zarvo.ZARVO()
        class Exporter:
            def __buffer__(self, *args):
                obj.frombuffer(self)
        try:
            obj.frombuffer(Exporter())
        except RecursionError:
            print("RecursionError")
    """,
        tmp_path,
    )
    assert result.stdout.strip() == "RecursionError", (result.returncode, result.stderr[-2000:])
