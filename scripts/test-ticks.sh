#!/usr/bin/env bash
# Runs the suite of the Release build (build/ or OV_BUILD_DIR, built by
# scripts/build.sh) twice: with the tick count as on a machine up for a minute,
# then as on one a minute before the 32-bit count wraps (see
# scripts/tick-offset.sh). Starts the test services unless the caller did.
# Arguments go to both ctest runs (for example -R Session). Fails on any failure.
set -euo pipefail
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
case "${1:-}" in -h | --help) ov_usage "$0"; exit 0 ;; esac
[ -f "$ov_build/CTestTestfile.cmake" ] || { echo "test-ticks.sh: no test build in $ov_build (scripts/build.sh)" >&2; exit 1; }
ov_start_services
failed=0
ov_ctest "$ov_build" boot "$@" || failed=1
ov_ctest "$ov_build" wrap "$@" || failed=1
exit "$failed"
