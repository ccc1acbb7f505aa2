"""What the installed distribution carries besides the module's behaviour:
the version the build was given, the stubs that declare it, and the marker
of the stub-only package."""

import ast
import importlib.metadata
import os

import pytest

import zarvo


def installed_distribution():
    """The installed distribution that holds the imported module file."""
    module = os.path.realpath(zarvo.__file__)
    for dist in importlib.metadata.distributions():
        if (dist.metadata["Name"] or "").lower() != "zarvo":
            continue
        for entry in dist.files or ():
            if os.path.realpath(dist.locate_file(entry)) == module:
                return dist
    pytest.skip("the module %s was not installed by an installer" % zarvo.__file__)


def installed_file(dist, relative):
    """The path of relative in dist's record, or None when not recorded."""
    for entry in dist.files or ():
        if entry.as_posix() == relative:
            return str(dist.locate_file(entry))
    return None


def test_version_is_the_distribution_version():
    dist = installed_distribution()
    assert isinstance(zarvo.__version__, str)
    assert zarvo.__version__ == dist.version
    assert zarvo.__version__ == importlib.metadata.version("zarvo")


def declared_type(stub_path, name):
    """The annotation of the module-level name in the stub, as source."""
    with open(stub_path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), stub_path)
    for node in tree.body:
        if (
            isinstance(node, ast.AnnAssign)
            and isinstance(node.target, ast.Name)
            and node.target.id == name
        ):
            return ast.unparse(node.annotation)
    return None


@pytest.mark.parametrize("stub", ["zarvo.pyi", "zarvo-stubs/__init__.pyi"])
def test_stubs_declare_the_version(stub):
    path = installed_file(installed_distribution(), stub)
    assert path is not None and os.path.isfile(path), stub + " is not installed"
    assert declared_type(path, "__version__") == "str"


def test_stub_package_is_marked_typed():
    dist = installed_distribution()
    marker = installed_file(dist, "zarvo-stubs/py.typed")
    assert marker is not None and os.path.isfile(marker)
    # Empty: the stubs are complete, not "partial".
    with open(marker, encoding="utf-8") as f:
        assert f.read().strip() == ""


def test_no_marker_outside_a_package():
    # The module is one file at the top of site-packages; a py.typed there
    # would mark no package and belong to every distribution installed there.
    recorded = {entry.as_posix() for entry in installed_distribution().files or ()}
    assert "py.typed" not in recorded


def test_license_is_in_the_metadata():
    dist = installed_distribution()
    assert "License :: OSI Approved :: MIT License" in dist.metadata.get_all("Classifier")
    licenses = [e for e in dist.files or () if e.name == "LICENSE"]
    assert licenses, "LICENSE is not in the distribution's files"
    with open(dist.locate_file(licenses[0]), encoding="utf-8") as f:
        text = f.read()
    assert text.startswith("MIT License") and "The zarvo developers" in text
