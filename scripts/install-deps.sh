#!/usr/bin/env bash
# Installs the Debian 12 packages that a group of tasks needs, skipping what is there.
#
#   scripts/install-deps.sh [GROUP...]     no group: every group
#     run      build and start pelimor and pelimor-cli
#     package  make the Debian package of a build (cpack -G DEB) and check it
#     test     build with the tests and benchmarks, run them, check the format and the package
#     fuzz     build and run the libFuzzer targets
#
# A package that a task needs goes into that task's group below.
set -euo pipefail

run_packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libxkbcommon-dev libpng-dev libtiff-dev
  # Qt Charts needs the OpenGL development files, which its package does not pull in.
  qt6-charts-dev qt6-svg-dev libqt6opengl6-dev
  libeigen3-dev libfftw3-dev
  # Data Exchange scans (HDF5's C library).
  libhdf5-dev
  # The geometry files' JSON.
  nlohmann-json3-dev
  fonts-dejavu-core
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  # Exact rational arithmetic for the tests that check chords independently.
  libgmp-dev
  locales xvfb xauth
  clang-format
  desktop-file-utils appstream
  # The Python module and its tests.
  pybind11-dev python3-dev python3-numpy python3-scipy python3-pytest python3-skimage
  python3-dask python3-distributed python3-tqdm
  # Reading and writing Data Exchange files in Python; the scan tests read TIFF volumes back.
  python3-h5py python3-tifffile
)
# dpkg-shlibdeps finds the dependencies; it needs file. The module's package python3-pelimor
# needs the module built, so its build dependencies come too.
package_packages=(
  dpkg-dev file lintian
  pybind11-dev python3-dev python3-numpy
)
fuzz_packages=(
  clang libclang-rt-14-dev
)

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(run package test fuzz)
packages=()
for group in "${groups[@]}"; do
  case $group in
    run) packages+=("${run_packages[@]}") ;;
    package) packages+=("${run_packages[@]}" "${package_packages[@]}") ;;
    test) packages+=("${run_packages[@]}" "${test_packages[@]}" "${package_packages[@]}") ;;
    fuzz) packages+=("${fuzz_packages[@]}") ;;
    *)
      echo "install-deps.sh: no group '$group' (run, package, test, fuzz)" >&2
      exit 2
      ;;
  esac
done

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  # Another apt at work (an unattended upgrade) holds its lock: wait for it, up to ten minutes,
  # as apt itself offers, instead of failing at once.
  wait_lock=(-o DPkg::Lock::Timeout=600)
  "${sudo_cmd[@]}" apt-get "${wait_lock[@]}" update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get "${wait_lock[@]}" install -y \
    --no-install-recommends "${missing[@]}"
fi

# The comma-separator tests run under a German locale.
if [[ " ${groups[*]} " == *" test "* ]] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  if ! grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'de_DE.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${sudo_cmd[@]}" locale-gen
fi
