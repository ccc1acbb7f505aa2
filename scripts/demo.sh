#!/usr/bin/env bash
# The main job: builds a key set from Debian's word list, saves and loads
# it, queries it and compares it with a Python set.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

bash scripts/install-deps.sh
install_module build/py
python3 examples/wordlist_demo.py "${1:-/usr/share/dict/american-english}"
