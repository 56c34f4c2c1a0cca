#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ and runs the whole test suite there against a throwaway
# PostgreSQL. Fails on any test failure or sanitizer report. Extra arguments
# go to ctest (for example -R ovStrings).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${OV_ASAN_BUILD_DIR:-$root/build-asan}"
jobs="${OV_JOBS:-$(nproc)}"
"$root/scripts/install-deps.sh"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
cmake -S "$root" -B "$build" -G Ninja -DOV_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOV_BUILD_BENCH=OFF \
  "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$jobs"

# shellcheck source=pg-test-cluster.sh
. "$root/scripts/pg-test-cluster.sh"
trap pg_test_stop EXIT
pg_test_start

# A sanitizer report ends the process with a failure, so ctest sees it.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$build"
ctest --output-on-failure --timeout 900 -j"$jobs" "$@"
