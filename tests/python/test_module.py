"""Module attributes, the exception class and initialisation."""

import importlib.machinery
import importlib.util
import inspect
import os
import subprocess
import sys
import textwrap

import pytest

import zarvo

COMPANIONS = [
    "_zarvo",
    "_zarvo_builder",
    "_dictionary",
    "_dictionary_builder",
    "_dictionary_unit",
    "_guide",
    "_guide_builder",
    "_guide_unit",
    "_completer",
    "_base_types",
    "b64_decode",
    "iostream",
]


def test_module_attributes():
    import binascii
    import collections.abc
    import struct

    assert zarvo.Mapping is collections.abc.Mapping
    assert zarvo.struct is struct and zarvo.sys is sys
    assert zarvo.b2a_base64 is binascii.b2a_base64
    assert not hasattr(zarvo, "PAYLOAD_SEPARATOR")
    assert zarvo.ZARVO.__module__ == "zarvo" and zarvo.ZARVO.__name__ == "ZARVO"


def test_error_class():
    assert issubclass(zarvo.Error, Exception)
    assert zarvo.Error.__module__ == "zarvo"
    assert zarvo.Error.__qualname__ == "Error"


def test_companion_modules_not_created_by_import():
    assert not any(name in sys.modules for name in COMPANIONS)


@pytest.mark.parametrize("name", COMPANIONS)
def test_companion_modules(name):
    loader = importlib.machinery.ExtensionFileLoader(name, zarvo.__file__)
    spec = importlib.util.spec_from_file_location(name, zarvo.__file__, loader=loader)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    assert module.__name__ == name and module.__test__ == {}
    own = {a for a in vars(module) if not (a.startswith("__") and a.endswith("__"))}
    assert own == set()


def run_python(code):
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=60,
        cwd=os.path.dirname(os.path.abspath(__file__)),
    )


def test_reimport_gives_the_initialised_module():
    result = run_python("""
        import sys, zarvo
        first = zarvo
        del sys.modules["zarvo"]
        import zarvo
        assert zarvo is first and "a" in zarvo.ZARVO(["a"])
        print("ok")
    """)
    assert result.stdout.strip() == "ok", result.stderr


def test_second_module_object_is_refused():
    result = run_python("""
        import ctypes, zarvo
        lib = ctypes.PyDLL(zarvo.__file__)
        lib.PyInit_zarvo.restype = ctypes.c_void_p
        module_def = lib.PyInit_zarvo()
        api = ctypes.pythonapi
        api.PyModule_New.restype = ctypes.py_object
        api.PyModule_ExecDef.argtypes = [ctypes.py_object, ctypes.c_void_p]
        api.PyModule_ExecDef.restype = ctypes.c_int
        try:
            api.PyModule_ExecDef(api.PyModule_New(b"zarvo"), module_def)
        except RuntimeError as e:
            print(e)
    """)
    assert result.stdout.strip() == (
        "Module 'zarvo' has already been imported. Re-initialisation is not supported."
    ), result.stderr


def test_second_interpreter_is_refused(tmp_path):
    pytest.importorskip("_testcapi")
    out = tmp_path / "out"
    inner = (
        "try:\n    import zarvo\nexcept ImportError as e:\n"
        f"    open({str(out)!r}, 'w').write(str(e))\n"
    )
    result = run_python(f"import zarvo, _testcapi\n_testcapi.run_in_subinterp({inner!r})\n")
    assert out.read_text() == (
        "Interpreter change detected - this module can only be loaded into "
        "one interpreter per process."
    ), result.stderr


def test_methods_are_builtin():
    assert inspect.isbuiltin(zarvo.ZARVO().has_key)
