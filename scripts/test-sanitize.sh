#!/usr/bin/env bash
# Builds the tree twice more and runs the tests under the sanitizers:
#   <build dir>-asan/  clang with AddressSanitizer, LeakSanitizer,
#                      UndefinedBehaviorSanitizer and the fuzzers' coverage:
#                      a short fuzzing run (scripts/fuzz.sh), then the whole
#                      suite but the large load on PostgreSQL, with the tick
#                      count a minute before its wrap;
#   <build dir>-tsan/  ThreadSanitizer; the test programs labelled
#                      "concurrent" in tests/CMakeLists.txt (the HTTP adapter,
#                      worker pool, sessions, locks, the daemon as a process,
#                      the stop-word cache...), but for three suites whose
#                      work runs on one thread (stemming, reading a log file,
#                      a large load by the setup program).
# Reuses the test services when the caller started them (scripts/test.sh does),
# else starts its own. Every process writes its reports to a file, so that one
# from a child (the daemon) fails the run as well. Fails on any test failure or
# sanitizer report. Arguments go to both ctest runs and may only choose or
# show tests: -R, -E, -L, -LE <regex>, -I <range>, --repeat <mode:n>,
# --timeout <s>, -j <n>, -V, -VV, --stop-on-failure, --schedule-random,
# --rerun-failed (for example -R Http).
set -euo pipefail
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
ov_ctest_arguments "$0" "$@"
"$ov_root/scripts/install-deps.sh"
ov_configure_asan
cmake --build "$ov_asan_build" -j"$ov_jobs"
"$ov_root/scripts/fuzz.sh"
ov_configure_tsan
cmake --build "$ov_tsan_build" -j"$ov_jobs" --target ov_concurrent_tests

ov_start_services
reports="$(mktemp -d /tmp/ovkelsrv-sanitizers.XXXXXX)"
ov_on_exit 'rm -rf "$reports"'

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

# Instrumented frames are several times larger: a recursion that an
# uninstrumented build runs in a fraction of the usual 8 MiB stack (the
# registry's nesting limit) needs more here.
current_stack="$(ulimit -s)"
if [ "$current_stack" != unlimited ] && [ "$current_stack" -lt 16384 ]; then ulimit -S -s 16384 2>/dev/null || true; fi

failed=0
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:check_initialization_order=1:halt_on_error=1:log_path=$reports/asan"
export LSAN_OPTIONS="suppressions=$ov_root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
# The large load on PostgreSQL is a minute of round trips to the server in
# the setup program, whose code the same load on SQLite runs too.
ov_ctest "$ov_asan_build" wrap -E '^DefaultLockTable/SetupLargeLoad(#[0-9]+)?$' "$@" || failed=1
check_reports || failed=1

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$ov_root/scripts/tsan.supp:log_path=$reports/tsan"
# Three suites of those programs do their work on one thread (the large load
# on the setup program's) and take from half a minute to several minutes
# under ThreadSanitizer, which has nothing to look at there.
ov_ctest "$ov_tsan_build" real -L concurrent \
  -E '^(TovStringsStemming|LogLines|Engines/SetupLargeLoad|DefaultLockTable/SetupLargeLoad)(#[0-9]+)?$' "$@" || failed=1
check_reports || failed=1
exit "$failed"
