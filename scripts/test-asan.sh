#!/usr/bin/env bash
# Builds the module and the tools with AddressSanitizer and
# UndefinedBehaviorSanitizer into a directory of their own (never the normal
# site-packages) and runs the whole Python test suite against that build.
# Any sanitizer report ends the run with a non-zero status.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
root="$(pwd)"

jobs="${ZARVO_JOBS:-4}"
# Debug keeps the assertions; -O1 keeps the instrumented suite quick.
build_type="${ZARVO_ASAN_BUILD_TYPE:-Debug}"
site="$root/build/asan-site"

rm -rf "$site"
install_module build/py-asan --target "$site" \
  --config-settings=cmake.build-type="$build_type" \
  --config-settings=cmake.define.ENABLE_ASAN=ON \
  --config-settings=cmake.define.ENABLE_UBSAN=ON \
  --config-settings=cmake.define.CMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  --config-settings=cmake.define.ZARVO_WERROR="${ZARVO_WERROR:-OFF}" \
  --config-settings=build.tool-args=-j"$jobs"

# The interpreter itself is not instrumented: the runtime must be loaded
# before anything else, so it is preloaded. Leaks are checked elsewhere
# (scripts/valgrind-check.sh, tests/python/test_leaks.py).
libasan="$(gcc -print-file-name=libasan.so)"
if [ ! -e "$libasan" ]; then
  echo "test-asan.sh: libasan.so not found (gcc -print-file-name gave $libasan)" >&2
  exit 2
fi

module="$(ls "$site"/zarvo*.so)"
if ! nm -D "$module" | grep __asan_init >/dev/null; then
  echo "test-asan.sh: $module is not built with AddressSanitizer" >&2
  exit 2
fi

export LD_PRELOAD="$libasan"
# SIGBUS stays the interpreter's: a test expects it from a truncated map.
export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:abort_on_error=1:handle_sigbus=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:handle_sigbus=0"
export PYTHONPATH="$site"
# The instrumented tools come first, for the tests that run them.
export PATH="$site/bin:$PATH"
export ZARVO_TOOL_DIR="$site/bin"
export ZARVO_EXPECT_MODULE="$module"

# From the test directory, where no other build of the module lies.
cd tests/python
python3 - <<'EOF'
import os, zarvo
if os.path.realpath(zarvo.__file__) != os.path.realpath(os.environ["ZARVO_EXPECT_MODULE"]):
    raise SystemExit("test-asan.sh: imported %s instead of the instrumented module" % zarvo.__file__)
EOF
# Arguments name test files (relative to tests/python) or pytest options;
# without any, the whole suite runs.
if [ $# -eq 0 ]; then
  set -- .
fi
python3 -m pytest -q -p no:cacheprovider "$@"
