#!/usr/bin/env bash
# Runs every test: the C++ core tests through CTest, then the Python tests
# against the module freshly built and installed from this tree.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs="${ZARVO_JOBS:-4}"
werror="${ZARVO_WERROR:-OFF}"

cmake -S . -B build/cpp -DCMAKE_BUILD_TYPE=Release -DZARVO_WERROR="$werror"
cmake --build build/cpp -j "$jobs"
ctest --test-dir build/cpp --output-on-failure -j "$jobs"

if [ -d src/zarvo ] && ls src/zarvo/*.cc >/dev/null 2>&1; then
  python3 -m pip install -q --disable-pip-version-check --no-build-isolation \
    -Cbuild-dir=build/py -Ccmake.define.ZARVO_WERROR="$werror" --force-reinstall --no-deps .
  # Run from outside the tree so the installed module is the one tested.
  (cd tests/python && python3 -m pytest -q -p no:cacheprovider .)
fi
