"""The recipes of docs/scaling.md, run as they stand in examples/: a pool
of processes (fork, spawn, mmap, shared memory), a local Dask cluster,
Ray and Spark when they are installed."""

import importlib.util
import json
import multiprocessing
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

import zarvo

# Each route starts several interpreters, which the sanitizers slow many
# times over; the native code they reach runs there in test_pickling.py.
pytestmark = pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""),
    reason="engines are not run under the sanitizers (test_pickling.py covers their native paths)",
)

EXAMPLES = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..", "examples"))


def example(name):
    """The example module, importable by name in the processes it starts."""
    if EXAMPLES not in sys.path:
        sys.path.insert(0, EXAMPLES)
    spec = importlib.util.find_spec(name)
    if spec is None:
        pytest.skip(f"{name}.py is not beside the tests (examples/)")
    return importlib.import_module(name)


@pytest.fixture(scope="module")
def image(tmp_path_factory):
    keys = [f"k{i:04d}\u00e9" for i in range(3000)]
    obj = zarvo.IntCompletionZARVO(zip(keys, range(0, 6000, 2)))
    path = str(tmp_path_factory.mktemp("engines") / "image.zarvo")
    obj.save(path)
    probes = keys[::37] + ["missing", ""]
    return obj, path, probes, [obj.get(k, -1) for k in probes]


@pytest.fixture
def engine_path(monkeypatch):
    """Workers that an engine starts from its own environment find the
    examples too."""
    monkeypatch.setenv("PYTHONPATH", os.pathsep.join([EXAMPLES, os.environ.get("PYTHONPATH", "")]))


def by_fork_alone(path, probes):
    """The fork route run in an interpreter of its own, and the warnings it
    gave. Forking a process with threads can deadlock the children (3.12
    warns of it), and the suite's process holds the thread pools of the
    libraries other tests used (polars', Arrow's); the example forks from
    a script that has started none."""
    code = textwrap.dedent("""
        import json, sys, warnings
        import zarvo
        from share_with_multiprocessing import by_fork
        path, probes = json.load(sys.stdin)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            answers = by_fork(zarvo.IntCompletionZARVO().load(path), probes)
        print(json.dumps([answers, [str(w.message) for w in caught]]))
    """)
    child = subprocess.run(
        [sys.executable, "-c", code],
        input=json.dumps([path, probes]),
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert child.returncode == 0, child.stderr
    return json.loads(child.stdout)


@pytest.mark.parametrize("route", ["by_fork", "by_pickle", "by_mmap", "by_shared_memory"])
def test_multiprocessing_routes(image, route, engine_path):
    module = example("share_with_multiprocessing")
    obj, path, probes, expected = image
    if route == "by_fork":
        if "fork" not in multiprocessing.get_all_start_methods():
            pytest.skip("no fork on this system")
        answers, warned = by_fork_alone(path, probes)
        assert warned == []
    else:
        argument = obj if route == "by_shared_memory" else path
        answers = getattr(module, route)(argument, probes)
    assert answers == [expected, expected]


@pytest.fixture(scope="module")
def dask_client():
    distributed = pytest.importorskip("distributed")
    # The workers take the path as it is when they start.
    example("share_with_dask")
    with (
        distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, dashboard_address="127.0.0.1:0"
        ) as cluster,
        distributed.Client(cluster) as client,
    ):
        yield client


@pytest.mark.parametrize("route", ["by_broadcast", "by_reference", "by_worker_map"])
def test_dask_routes(image, dask_client, route):
    module = example("share_with_dask")
    obj, path, probes, expected = image
    argument = obj if route == "by_broadcast" else path
    assert getattr(module, route)(dask_client, argument, probes) == [expected] * 4


def test_dask_sees_the_size_of_the_image(image, dask_client):
    module = example("share_with_dask")
    obj, _, _, _ = image
    future = dask_client.scatter(obj)
    assert module.worker_sizes(dask_client, future) >= obj.nbytes
    # The worker holds the image it was sent as a buffer of its own.
    borrowed = dask_client.submit(lambda o: (o.borrowed, o.nbytes), future).result()
    assert borrowed[1] == obj.nbytes


def test_ray_routes(image, engine_path):
    ray = pytest.importorskip("ray", reason="Ray is installed by scripts/test-engines.sh")
    module = example("share_with_ray")
    _, path, _, _ = image
    ray.init(num_cpus=2, include_dashboard=False, log_to_driver=False)
    try:
        results = module.run(ray, path)
    finally:
        ray.shutdown()
    # Both routes serve in place: from the object store, or from the map.
    assert results == {"ray.put": [True, True], "mmapref object": [True, True]}


def test_spark_routes(image, engine_path, monkeypatch):
    pytest.importorskip("pyspark", reason="PySpark is installed by scripts/test-engines.sh")
    if shutil.which("java") is None and not os.environ.get("JAVA_HOME"):
        pytest.skip("Spark needs a Java runtime")
    module = example("share_with_spark")
    _, path, _, _ = image
    monkeypatch.setenv("SPARK_LOCAL_IP", "127.0.0.1")
    monkeypatch.setenv("PYSPARK_PYTHON", sys.executable)
    from pyspark.sql import SparkSession

    spark = SparkSession.builder.master("local[2]").appName("zarvo-test").getOrCreate()
    try:
        results = module.run(spark, path)
    finally:
        spark.stop()
    assert results["broadcast of an mmapref object"] == [True] * 4
    assert results["broadcast of the image"] == [False] * 4
