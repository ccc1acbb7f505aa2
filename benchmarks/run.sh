#!/usr/bin/env bash
# Runs the benchmark suite: zarvo against set/dict, marisa-trie, datrie,
# dartsclone and pyahocorasick on Debian's word lists and generated sets of
# 1 and 5 million URL paths, plus the streaming builds of 20 million sorted
# paths from a file, and writes docs/benchmarks.md with its charts. A run of
# chosen datasets (--datasets) replaces their figures and keeps the others'.
#
#   bash benchmarks/run.sh            # everything (installs what is missing)
#   bash benchmarks/run.sh --smoke    # a small generated set, a few seconds
#   bash benchmarks/run.sh --datasets wamerican,wngerman
#
# The full run builds and installs the module from this tree first
# (release build in build/bench-py, or $ZARVO_BENCH_BUILD_DIR), installs the
# word lists with apt-get and the peers with pip when they are missing, and
# skips a word list or a peer that does not install. --smoke installs
# nothing but the module, and only when it is not importable; its report
# goes to build/bench-smoke/, not docs/. --no-install skips every install.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"

smoke=0
install=1
suite_args=()
while [ "$#" -gt 0 ]; do
  case "$1" in
    --smoke) smoke=1; suite_args+=(--smoke) ;;
    --no-install) install=0 ;;
    --datasets) suite_args+=(--datasets "$2"); shift ;;
    --datasets=*) suite_args+=(--datasets "${1#*=}") ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

importable() { python3 -c "import $1" >/dev/null 2>&1; }

install_word_lists() {
  local package missing
  mapfile -t missing < <(missing_packages wamerican wamerican-huge wngerman wfrench)
  for package in "${missing[@]}"; do
    apt_install "$package" \
      || echo "run.sh: could not install $package; its dataset is skipped" >&2
  done
}

install_peers() {
  # distribution:module
  for peer in marisa-trie:marisa_trie datrie:datrie dartsclone:dartsclone \
              pyahocorasick:ahocorasick matplotlib:matplotlib; do
    importable "${peer#*:}" && continue
    pip_install "${peer%%:*}" \
      || echo "run.sh: could not install ${peer%%:*}; it is left out" >&2
  done
}

build_module() {
  bash scripts/install-deps.sh
  install_module "${ZARVO_BENCH_BUILD_DIR:-build/bench-py}"
}

if [ "$install" -eq 1 ]; then
  if [ "$smoke" -eq 1 ]; then
    importable zarvo || build_module
  else
    install_word_lists
    install_peers
    build_module
  fi
fi

# The suite is the package benchmarks/suite; it finds the tree from its own path.
export PYTHONPATH="$PWD/benchmarks${PYTHONPATH:+:$PYTHONPATH}"
exec python3 -m suite all "${suite_args[@]}"
