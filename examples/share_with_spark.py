"""One image serving Spark tasks, two ways (docs/scaling.md).

    python examples/share_with_spark.py [IMAGE]

A broadcast variable of an mmapref object carries only the file's name,
so each Python worker maps the file once; a broadcast of a plain object
carries the whole image to every worker.
"""

import os
import sys

from example_image import image_path, probes_and_answers

import zarvo


def run(spark, path):
    obj, probes, answers = probes_and_answers(path, 200)
    expected = list(zip(probes, answers))
    context = spark.sparkContext
    results = {}
    for name, shared in [
        ("broadcast of an mmapref object", zarvo.IntCompletionZARVO().mmapref(path)),
        ("broadcast of the image", obj),
    ]:
        variable = context.broadcast(shared)
        found = (
            context.parallelize(probes, 4)
            .map(lambda key, v=variable: (key, v.value.get(key, -1)))
            .collect()
        )
        assert found == expected, name
        results[name] = (
            context.parallelize(range(4), 4).map(lambda _, v=variable: v.value.borrowed).collect()
        )
        variable.unpersist()
    return results


def main(argv):
    from pyspark.sql import SparkSession

    # Spark talks to its own workers over the loopback interface only.
    os.environ.setdefault("SPARK_LOCAL_IP", "127.0.0.1")
    spark = SparkSession.builder.master("local[2]").appName("zarvo").getOrCreate()
    try:
        with image_path(argv) as path:
            for name, borrowed in run(spark, path).items():
                print(f"{name}: tasks agree, serving from a map: {borrowed}")
    finally:
        spark.stop()


if __name__ == "__main__":
    main(sys.argv)
