#!/usr/bin/env bash
# Installs what building and running need, builds the programs into build-run/ (Release, no
# tests), and starts the window. Extra arguments go to pelimor.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
BUILD_DIR=build-run scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DPELIMOR_BUILD_TESTS=OFF \
  -DPELIMOR_BUILD_BENCH=OFF
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display to show the window on (DISPLAY is unset); without a screen try" \
    "xvfb-run -a bash scripts/run.sh (package xvfb); the programs are in build-run/" >&2
  exit 1
fi
exec build-run/app/pelimor "$@"
