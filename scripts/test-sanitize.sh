#!/usr/bin/env bash
# Builds the tree twice more and runs the tests under the sanitizers:
#   build-asan/  AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer;
#                the whole suite;
#   build-tsan/  ThreadSanitizer; the programs of platform/, config/, runtime/,
#                service/ and textanalysis/ (the HTTP adapter, worker pool,
#                sessions, locks, the daemon as a process and the stop-word cache).
# Reuses the test services when the caller started them (scripts/test.sh does),
# else starts its own. Every process writes its reports to a file, so that one
# from a child (the daemon) fails the run as well. Fails on any test failure or
# sanitizer report. Extra arguments go to both ctest runs (for example -R Http).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${OV_JOBS:-$(nproc)}"
"$root/scripts/install-deps.sh"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
configure() {
  cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOV_BUILD_BENCH=OFF "${launcher[@]}" "${@:2}" \
    >/dev/null
}
tsan_programs=(ov_tests_platform ov_tests_config ov_tests_runtime ov_tests_service ov_tests_textanalysis)
configure "$root/build-asan" -DOV_SANITIZE=ON
cmake --build "$root/build-asan" -j"$jobs"
configure "$root/build-tsan" -DOV_TSAN=ON
cmake --build "$root/build-tsan" -j"$jobs" --target "${tsan_programs[@]}"

cleanup=()
trap 'for c in "${cleanup[@]}"; do "$c"; done' EXIT
if [ -z "${OV_TEST_PG:-}" ]; then
  # shellcheck source=pg-test-cluster.sh
  . "$root/scripts/pg-test-cluster.sh"
  # shellcheck source=slapd-test.sh
  . "$root/scripts/slapd-test.sh"
  # shellcheck source=snmptrapd-test.sh
  . "$root/scripts/snmptrapd-test.sh"
  cleanup=(pg_test_stop slapd_test_stop snmptrapd_test_stop)
  pg_test_start
  slapd_test_start
  snmptrapd_test_start
fi
reports="$(mktemp -d /tmp/ovkelsrv-sanitizers.XXXXXX)"
cleanup+=(remove_reports)
remove_reports() { rm -rf "$reports"; }

# Prints and removes every report in the reports folder; fails when there was one.
check_reports() {
  local f found=0
  for f in "$reports"/*; do
    [ -e "$f" ] || continue
    echo "==== sanitizer report $(basename "$f")" >&2
    cat "$f" >&2
    rm -f "$f"
    found=1
  done
  return "$found"
}

failed=0
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:check_initialization_order=1:halt_on_error=1:log_path=$reports/asan"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
(cd "$root/build-asan" && ctest --output-on-failure --timeout 600 -j"$jobs" "$@") || failed=1
check_reports || failed=1

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp:log_path=$reports/tsan"
# Programs left unbuilt on purpose (the toolbox's) show up as *_NOT_BUILT.
(cd "$root/build-tsan" && ctest --output-on-failure --timeout 600 -j"$jobs" -E '_NOT_BUILT$' "$@") || failed=1
check_reports || failed=1
exit "$failed"
