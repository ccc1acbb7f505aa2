#!/usr/bin/env bash
# Builds the module for every CPython that pyenv holds from 3.9 on and runs
# the whole Python suite against each build, in a virtual environment of its
# own under build/pythons/. Versions run side by side, as many at a time as
# there are cores to spare (ZARVO_PYTHON_JOBS); each one's log is kept in
# build/pythons/<version>.log and printed when it fails.
#
#   scripts/test-pythons.sh            # every version found
#   scripts/test-pythons.sh 3.9 3.13   # the minor versions named
set -euo pipefail
. "$(dirname "$0")/lib.sh"
root="$(pwd)"

mapfile -t pythons < <(supported_pythons "$@")
if [ "${#pythons[@]}" -eq 0 ]; then
  echo "test-pythons.sh: no CPython 3.9 to 3.13 found under pyenv" >&2
  exit 2
fi

cores="$(nproc)"
parallel="${ZARVO_PYTHON_JOBS:-$(( cores >= 4 ? cores / 2 : 1 ))}"
build_jobs="$(( cores / parallel > 0 ? cores / parallel : 1 ))"
mkdir -p build/pythons

# One version: a fresh venv with the build requirements, the module built
# from this tree, and the suite run from outside the tree.
test_one() {
  local python="$1" version venv log
  version="$(python_version "$python")"
  venv="$root/build/pythons/venv-$version"
  log="$root/build/pythons/$version.log"
  {
    rm -rf "$venv"
    "$python" -m venv "$venv"
    "$venv/bin/python" -m pip install -q --disable-pip-version-check \
      "scikit-build-core>=0.8" "cmake>=3.18" ninja
    "$venv/bin/python" -m pip install -q --disable-pip-version-check \
      -r tests/python/requirements.txt
    "$venv/bin/python" -m pip install -q --disable-pip-version-check \
      --no-build-isolation --no-deps \
      --config-settings=build-dir="build/pythons/build-$version" \
      --config-settings=cmake.define.ZARVO_WERROR="${ZARVO_WERROR:-OFF}" \
      --config-settings=build.tool-args=-j"$build_jobs" .
    (cd tests/python && "$venv/bin/python" -m pytest -q -p no:cacheprovider .)
  } >"$log" 2>&1
}

pids=()
names=()
failed=0
for python in "${pythons[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do
    wait -n || true
  done
  version="$(python_version "$python")"
  echo "test-pythons.sh: Python $version ($python)"
  test_one "$python" &
  pids+=("$!")
  names+=("$version")
done
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "Python ${names[$i]}: $(tail -1 "build/pythons/${names[$i]}.log")"
  else
    echo "Python ${names[$i]}: FAILED" >&2
    tail -60 "build/pythons/${names[$i]}.log" >&2
    failed=1
  fi
done
exit "$failed"
