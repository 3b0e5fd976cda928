#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in their own build directory and runs
# each for a bounded time. Fails on any crash, sanitizer report, hang or broken invariant.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     targets: parse roundtrip pass trace sinogram_csv geometry_json
#                                            npy angles plain_matrix
#                                            (default: all)
#   FUZZ_SECONDS=600 scripts/fuzz.sh          the same, time from the environment
#
# New inputs go to $FUZZ_BUILD_DIR/corpus/<target> (kept between runs), failing inputs to
# $FUZZ_BUILD_DIR/artifacts/; the checked-in seeds in tests/fuzz/corpus are only read.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-${FUZZ_SECONDS:-60}}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(parse roundtrip pass trace sinogram_csv geometry_json npy angles plain_matrix)
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}

if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "fuzz.sh: the time per target must be a whole number of seconds, not '$seconds'" >&2
  exit 2
fi

cxx=${FUZZ_CXX:-}
if [ -z "$cxx" ]; then
  # clang alone is not enough: -fsanitize=fuzzer needs its runtime package too.
  scripts/install-deps.sh fuzz
  cxx=clang++
fi

cmake -S tests/fuzz -B "$build_dir" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$build_dir" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build_dir/artifacts" "$build_dir/logs"

failed=()
for t in "${targets[@]}"; do
  exe=$build_dir/fuzz_$t
  seeds=tests/fuzz/corpus/$t
  if [ ! -x "$exe" ] || [ ! -d "$seeds" ]; then
    echo "fuzz.sh: no target '$t'" >&2
    exit 2
  fi
  work=$build_dir/corpus/$t
  log=$build_dir/logs/$t.log
  mkdir -p "$work"
  echo "=== fuzz $t for ${seconds}s"
  status=0
  # -timeout: an input that takes this long counts as a hang.
  "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build_dir/artifacts/$t-" "$work" "$seeds" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "=== fuzz $t FAILED (exit $status) after ${runs:-?} runs; log: $log"
    ls "$build_dir/artifacts/$t-"* 2>/dev/null | sed 's/^/    reproduce: '"${exe//\//\\/}"' /' || true
    failed+=("$t")
  else
    echo "=== fuzz $t passed: ${runs:-?} runs, corpus $(find "$work" -type f | wc -l) inputs"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
