"""The data-pipeline example runs, small, and its answers check out."""

import importlib.util
import pathlib

import pytest

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "pipeline_tagging.py"


def test_pipeline_example_runs_small():
    pytest.importorskip("pyarrow")
    if not EXAMPLE.exists():
        pytest.skip("the examples are not beside this test")
    spec = importlib.util.spec_from_file_location("pipeline_tagging", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    labels = [label for label, _ in module.main(tokens=20_000, show=False)]
    assert labels[:3] == ["per-token loop", "get_many(list)", "get_many(pyarrow)"]
