"""Tagging a column of tokens with a vocabulary: a pyarrow array, a polars
Series, a pandas Series and a Dask dataframe, each asked in one batch
query per column (or partition) instead of one call per token.

    python examples/pipeline_tagging.py [--tokens 1000000]

Needs pyarrow, polars, pandas and dask[dataframe]; what is missing is
skipped.
"""

import argparse
import random
import time

import zarvo


def make_data(tokens, seed=7):
    rng = random.Random(seed)
    letters = "abcdefghijklmnopqrstuvwxyz"
    vocabulary = sorted(
        {"".join(rng.choice(letters) for _ in range(rng.randint(3, 9))) for _ in range(50_000)}
    )
    ids = {word: i for i, word in enumerate(vocabulary)}
    words = vocabulary + ["".join(rng.choice(letters) for _ in range(6)) for _ in range(20_000)]
    corpus = [rng.choice(words) for _ in range(tokens)]
    return ids, corpus


def timed(label, run, count, report):
    start = time.perf_counter()
    result = run()
    elapsed = time.perf_counter() - start
    report.append((label, elapsed / count * 1e9))
    return result


def main(tokens=1_000_000, show=True):
    ids, corpus = make_data(tokens)
    vocab = zarvo.IntZARVO(ids)
    report = []
    expected_known = [token in ids for token in corpus]
    expected_ids = [ids.get(token) for token in corpus]

    timed("per-token loop", lambda: [vocab.get(t) for t in corpus], tokens, report)
    assert timed("get_many(list)", lambda: vocab.get_many(corpus), tokens, report) == expected_ids

    try:
        import pyarrow as pa
    except ImportError:
        pa = None
    if pa is not None:
        column = pa.array(corpus)
        # An Arrow column in, an Arrow column out: int64 ids, null where the
        # token is not in the vocabulary.
        tagged = timed(
            "get_many(pyarrow)", lambda: pa.array(vocab.get_many(column)), tokens, report
        )
        assert tagged.to_pylist() == expected_ids
        known = pa.array(vocab.contains_many(column))
        assert known.to_pylist() == expected_known

    try:
        import polars as pl
    except ImportError:
        pl = None
    if pl is not None:
        frame = pl.DataFrame({"token": corpus})
        frame = timed(
            "get_many(polars)",
            lambda: frame.with_columns(pl.Series(vocab.get_many(frame["token"])).alias("id")),
            tokens,
            report,
        )
        assert frame["id"].to_list() == expected_ids

    try:
        import pandas as pd
    except ImportError:
        pd = None
    if pd is not None and pa is not None:
        series = pd.Series(corpus, dtype=pd.ArrowDtype(pa.string()))
        # The Arrow array behind an Arrow-backed Series, read in place.
        ids_column = timed(
            "get_many(pandas)",
            lambda: pd.Series(pa.array(vocab.get_many(pa.chunked_array(series.array._pa_array)))),
            tokens,
            report,
        )
        assert [None if pd.isna(v) else v for v in ids_column] == expected_ids

    try:
        import dask.dataframe as dd
    except ImportError:
        dd = None
    if dd is not None and pd is not None:
        frame = dd.from_pandas(pd.DataFrame({"token": corpus}), npartitions=8)

        def tag(partition):
            # Each partition is one batch; the object pickles to its image.
            return partition.assign(known=vocab.contains_many(partition["token"].tolist()))

        meta = {"token": "object", "known": "bool"}
        done = timed(
            "contains_many(dask)",
            lambda: frame.map_partitions(tag, meta=meta).compute(),
            tokens,
            report,
        )
        assert done["known"].tolist() == expected_known

    if show:
        for label, ns in report:
            print(f"{label:24s} {ns:8.1f} ns/token")
    return report


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tokens", type=int, default=1_000_000)
    main(parser.parse_args().tokens)
