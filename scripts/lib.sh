# shellcheck shell=bash
# What the scripts share. Sourced, never run; sourcing it moves to the root
# of the tree, where every script works:
#
#   . "$(dirname "$0")/lib.sh"            # from scripts/
#   . "$(dirname "$0")/../scripts/lib.sh" # from another folder

cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# The Debian packages among the arguments that are not installed, one a
# line.
missing_packages() {
  local package
  for package in "$@"; do
    dpkg -s "$package" >/dev/null 2>&1 || echo "$package"
  done
}

# apt-get install without questions; the arguments are its options and
# packages. The package lists are updated once a script, before its first
# install; when that fails, the lists there are still serve.
apt_updated=0
apt_install() {
  if [ "$apt_updated" -eq 0 ]; then
    as_root apt-get update -qq || echo "apt-get update failed" >&2
    apt_updated=1
  fi
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@"
}

# Installs those of the Debian packages named that are missing.
apt_install_missing() {
  local missing
  mapfile -t missing < <(missing_packages "$@")
  if [ "${#missing[@]}" -ne 0 ]; then
    apt_install "${missing[@]}"
  fi
}

pip_install() {
  python3 -m pip install -q --disable-pip-version-check "$@"
}

# Builds the module from this tree and installs it with pip, over any
# installed build. The first argument is the build directory; the rest go
# to pip (--config-settings, --target).
install_module() {
  local build_dir="$1"
  shift
  pip_install --no-build-isolation --force-reinstall --no-deps \
    --config-settings=build-dir="$build_dir" "$@" .
}

# The supported CPythons, one interpreter a line: the newest patch release
# pyenv holds of every minor version from 3.9 to 3.13; with arguments, only
# the minor versions named (3.9, 3.13, ...).
supported_pythons() {
  local pyenv_root minor newest wanted
  pyenv_root="$(pyenv root 2>/dev/null || echo "$HOME/.pyenv")"
  for minor in 3.9 3.10 3.11 3.12 3.13; do
    if [ "$#" -ne 0 ]; then
      wanted=0
      for w in "$@"; do [ "$w" = "$minor" ] && wanted=1; done
      [ "$wanted" -eq 1 ] || continue
    fi
    newest=$(ls -d "$pyenv_root"/versions/"$minor".* 2>/dev/null | sort -V | tail -1)
    if [ -n "$newest" ] && [ -x "$newest/bin/python3" ]; then
      echo "$newest/bin/python3"
    fi
  done
}

python_version() {
  "$1" -c 'import sys; print("%d.%d" % sys.version_info[:2])'
}
