"""zarvo's benchmark suite: the structures users pick instead, side by side.

Run it through benchmarks/run.sh; `python -m suite --help` (with benchmarks/
on the path) lists the steps it takes.
"""
