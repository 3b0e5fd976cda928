#!/usr/bin/env bash
# Installs what is missing, builds into BUILD_DIR (default build/) with warnings as errors, and
# runs every test. Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
build_dir=${BUILD_DIR:-build}
BUILD_DIR=$build_dir scripts/build.sh -DPELIMOR_WERROR=ON "$@"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)"
