#!/usr/bin/env bash
# The main job: builds a key set from Debian's word list, saves and loads
# it, queries it and compares it with a Python set.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
python3 -m pip install -q --disable-pip-version-check --no-build-isolation \
  -Cbuild-dir=build/py --force-reinstall --no-deps .
python3 examples/wordlist_demo.py "${1:-/usr/share/dict/american-english}"
