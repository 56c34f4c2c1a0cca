#!/usr/bin/env bash
# Builds everything (scripts/build.sh; the daemon, its setup program, the tests,
# the benchmarks), starts the services the tests need (a throwaway PostgreSQL,
# slapd and snmptrapd on loopback ports), runs the whole suite with the tick
# count as on a machine up for a minute, then scripts/test-sanitize.sh: a short
# fuzzing run and the suite under AddressSanitizer and
# UndefinedBehaviorSanitizer with the tick count a minute before its wrap, the
# concurrent programs under ThreadSanitizer. Fails on any failure. Honours
# OV_BUILD_DIR and OV_JOBS as scripts/build.sh does; prints the time each step took.
set -euo pipefail
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
ov_no_arguments "$0" "$@"
step() {
  local name="$1" start=$SECONDS
  shift
  "$@"
  echo "== $name: $((SECONDS - start)) s" >&2
}
step "release build" "$ov_root/scripts/build.sh"
ov_start_services
step "release suite" ov_ctest "$ov_build" boot
step "sanitizer builds and runs" "$ov_root/scripts/test-sanitize.sh"
