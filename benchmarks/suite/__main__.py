"""Command line of the suite (benchmarks/run.sh calls it).

    python -m suite all [--smoke] [--datasets a,b] [--results DIR]
                        [--cache DIR] [--out FILE]
    python -m suite dataset NAME [--smoke] [--results DIR] [--cache DIR]
    python -m suite report [--results DIR] [--out FILE]

`all` runs every dataset in a process of its own, then writes the report.
"""

import argparse
import os
import subprocess
import sys
import time

from . import datasets, memory, report, runner

REPO_DIR = os.path.dirname(memory.BENCHMARKS_DIR)
FULL_DATASETS = (
    "wamerican",
    "wamerican-huge",
    "wngerman",
    "wfrench",
    "synthetic-1m",
    datasets.SYNTHETIC_NAME,
    datasets.STREAM_NAME,
)


def parse(argv):
    parser = argparse.ArgumentParser(prog="python -m suite")
    parser.add_argument("step", choices=("all", "dataset", "report"))
    parser.add_argument("name", nargs="?", help="dataset of the step dataset")
    parser.add_argument(
        "--smoke", action="store_true", help="a small generated dataset, a few seconds"
    )
    parser.add_argument("--datasets", help="comma-separated, for all")
    parser.add_argument("--results", help="directory of the JSON figures")
    parser.add_argument(
        "--cache",
        default=os.path.join(REPO_DIR, "build", "bench-data"),
        help="directory of generated datasets",
    )
    parser.add_argument("--out", help="the Markdown page to write")
    args = parser.parse_args(argv)
    sub = "bench-smoke" if args.smoke else "bench-results"
    args.results = args.results or os.path.join(REPO_DIR, "build", sub)
    if args.out is None:
        args.out = (
            os.path.join(args.results, "benchmarks.md")
            if args.smoke
            else os.path.join(REPO_DIR, "docs", "benchmarks.md")
        )
    return args


def run_all(args):
    if args.datasets:
        names = args.datasets.split(",")
    else:
        names = [datasets.SMOKE_NAME] if args.smoke else list(FULL_DATASETS)
    os.makedirs(args.results, exist_ok=True)
    # A run of chosen datasets replaces their figures only, so the page is
    # written from those and the other datasets' figures of earlier runs.
    for name in os.listdir(args.results):
        if name.endswith(".json") and (not args.datasets or name[: -len(".json")] in names):
            os.remove(os.path.join(args.results, name))
    skipped = []
    for name in names:
        if not datasets.available(name):
            package = datasets.WORD_LISTS[name][1]
            skipped.append((name, f"Debian package {package} not installed"))
            print(f"skipping {name}: {package} is not installed", file=sys.stderr)
            continue
        command = [
            sys.executable,
            "-m",
            "suite",
            "dataset",
            name,
            "--results",
            args.results,
            "--cache",
            args.cache,
        ]
        if args.smoke:
            command.append("--smoke")
        started = time.time()
        print(f"dataset {name} ...", file=sys.stderr, flush=True)
        subprocess.run(command, env=memory.probe_env(), check=True)
        print(f"dataset {name}: {time.time() - started:.0f}s", file=sys.stderr, flush=True)
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    written = report.write(args.results, args.out, skipped, scale=not args.smoke)
    print(f"report: {written}", file=sys.stderr)


def main(argv):
    args = parse(argv)
    if args.step == "dataset":
        if not args.name:
            sys.exit("python -m suite dataset NAME")
        runner.run_dataset(args.name, args.results, args.cache, args.smoke)
    elif args.step == "report":
        print(report.write(args.results, args.out))
    else:
        run_all(args)


if __name__ == "__main__":
    main(sys.argv[1:])
