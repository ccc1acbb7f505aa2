#!/usr/bin/env bash
# Installs what building and testing need, skipping what is already there.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

apt_install_missing g++ cmake libgtest-dev libb64-dev wamerican wamerican-huge
pip_install "scikit-build-core>=0.8" "cmake>=3.18" ninja
pip_install -r tests/python/requirements.txt
