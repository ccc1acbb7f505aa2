#!/usr/bin/env bash
# Checks the layout of every C++ and Python file of the tree, changing
# nothing: the C++ against .clang-format, the Python against the ruff
# settings in pyproject.toml (ruff format, and ruff check for import order
# and the lint rules). Names each file that differs and exits with 1 when
# any does; --fix rewrites the files instead.
#
#   bash scripts/check-format.sh          # check
#   bash scripts/check-format.sh --fix    # apply
#
# The settings were tuned with clang-format 14 (Debian 12) and ruff 0.17;
# other versions lay some lines out differently.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

fix=0
case "${1:-}" in
  "") ;;
  --fix) fix=1 ;;
  -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
  *) echo "check-format.sh: unknown argument $1" >&2; exit 2 ;;
esac

if ! command -v clang-format >/dev/null 2>&1; then
  apt_install --no-install-recommends clang-format
fi
# The layout depends on the ruff release: the one the tree was laid out
# with is pinned.
if [ "$(python3 -m ruff --version 2>/dev/null)" != "ruff 0.17.8" ]; then
  pip_install "ruff==0.17.8"
fi

# Tracked files and new ones git does not ignore.
tree_files() {
  git ls-files --cached --others --exclude-standard -- "$@" |
    while read -r path; do
      if [ -f "$path" ]; then echo "$path"; fi
    done
}
mapfile -t cpp < <(tree_files '*.cc' '*.h')
mapfile -t python < <(tree_files '*.py' '*.pyi')
# One line a finding; older ruffs print their findings so anyway.
concise=()
if python3 -m ruff format --help | grep -q -- --output-format; then
  concise=(--output-format concise)
fi

# Names the C++ files clang-format would change, as ruff names its own.
check_cpp() {
  local path differ=0
  for path in "$@"; do
    if ! clang-format "$path" | cmp -s - "$path"; then
      echo "Would reformat: $path"
      differ=1
    fi
  done
  if [ "$differ" -ne 0 ]; then
    echo "clang-format --dry-run FILE shows the lines; --fix rewrites them"
  fi
  return "$differ"
}

status=0
if [ "$fix" -eq 1 ]; then
  clang-format -i "${cpp[@]}"
  # What ruff check cannot fix (long lines, unused names) is left to do.
  python3 -m ruff check --fix --quiet "${concise[@]}" "${python[@]}" || status=1
  python3 -m ruff format --quiet "${python[@]}"
else
  check_cpp "${cpp[@]}" || status=1
  python3 -m ruff format --check "${concise[@]}" "${python[@]}" || status=1
  python3 -m ruff check "${concise[@]}" "${python[@]}" || status=1
fi
exit "$status"
