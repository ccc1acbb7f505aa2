#!/usr/bin/env bash
# Runs tests/python/test_engines.py with Ray and PySpark against the module
# installed in python3 (scripts/test.sh installs it). The engines go into a
# folder of their own, build/engines/site, put on the path for this run
# only. Both are large downloads: each is installed only if pip finishes
# within ZARVO_ENGINE_INSTALL_SECONDS (300 by default), and its tests skip,
# naming the reason, when it is missing. Spark also needs a Java runtime.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
root="$(pwd)"

site="$root/build/engines/site"
limit="${ZARVO_ENGINE_INSTALL_SECONDS:-300}"

start=$(date +%s)
python3 -c 'import zarvo, distributed' || {
  echo "test-engines.sh: python3 needs zarvo and tests/python/requirements.txt installed" >&2
  exit 2
}
mkdir -p "$site"
for engine in ray pyspark; do
  if PYTHONPATH="$site" python3 -c "import $engine" 2>/dev/null; then
    continue
  fi
  if ! timeout "$limit" python3 -m pip install -q --disable-pip-version-check \
    --target "$site" "$engine"; then
    echo "test-engines.sh: $engine did not install within ${limit}s; its tests skip" >&2
  fi
done
echo "test-engines.sh: engines ready in $(( $(date +%s) - start ))s"
(cd tests/python && PYTHONPATH="$site${PYTHONPATH:+:$PYTHONPATH}" \
  python3 -m pytest -q -p no:cacheprovider -rs test_engines.py)
echo "test-engines.sh: done in $(( $(date +%s) - start ))s"
