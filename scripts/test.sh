#!/usr/bin/env bash
# Runs every test: the C++ core tests through CTest, then the Python tests
# against the module freshly built and installed from this tree.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

bash scripts/install-deps.sh

jobs="${ZARVO_JOBS:-4}"
werror="${ZARVO_WERROR:-OFF}"

cmake -S . -B build/cpp -DCMAKE_BUILD_TYPE=Release -DZARVO_WERROR="$werror"
cmake --build build/cpp -j "$jobs"
ctest --test-dir build/cpp --output-on-failure -j "$jobs"

install_module build/py --config-settings=cmake.define.ZARVO_WERROR="$werror"
# Run from outside the tree so the installed module is the one tested.
(cd tests/python && python3 -m pytest -q -p no:cacheprovider .)
