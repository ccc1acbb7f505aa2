#!/usr/bin/env bash
# Checks the type stubs against the installed module: stubtest for names,
# kinds and bases, tests/typing/check_signatures.py for argument names and
# binding (the module's methods carry no signature that stubtest can read),
# and mypy --strict on a typed usage file, which then also runs.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

# disjoint_base in the stubs needs the typing support of mypy 1.18.
if ! python3 -c 'import sys, mypy.version as v
sys.exit(tuple(int(p) for p in v.__version__.split(".")[:2]) < (1, 18))' 2>/dev/null; then
  pip_install "mypy>=1.18"
fi

site="$(python3 -c 'import os, zarvo; print(os.path.dirname(zarvo.__file__))')"
# The stub beside the module and the stub-only package are one file.
for stub in "$site/zarvo.pyi" "$site/zarvo-stubs/__init__.pyi"; do
  if ! cmp -s src/zarvo/stubs.pyi "$stub"; then
    echo "check-stubs: $stub is missing or differs from src/zarvo/stubs.pyi" >&2
    exit 1
  fi
done

root="$PWD"
# From outside the tree, so that only the installed module and stubs count.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
python3 -m mypy.stubtest zarvo
python3 "$root/tests/typing/check_signatures.py"
python3 -m mypy --strict --no-incremental "$root/tests/typing/usage.py" \
  "$root/tests/typing/check_signatures.py"
python3 "$root/tests/typing/usage.py"
