#!/usr/bin/env bash
# Runs the suite of the Release build (build/ or OV_BUILD_DIR, built by
# scripts/build.sh) twice: with the tick count as on a machine up for a minute,
# then as on one a minute before the 32-bit count wraps (see
# scripts/tick-offset.sh). Starts the test services unless the caller did.
# Arguments go to both ctest runs and may only choose or show tests: -R, -E,
# -L, -LE <regex>, -I <range>, --repeat <mode:n>, --timeout <s>, -j <n>, -V,
# -VV, --stop-on-failure, --schedule-random, --rerun-failed (for example
# -R Session). Fails on any failure.
set -euo pipefail
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
ov_ctest_arguments "$0" "$@"
[ -f "$ov_build/CTestTestfile.cmake" ] || { echo "test-ticks.sh: no test build in $ov_build (scripts/build.sh)" >&2; exit 1; }
ov_start_services
failed=0
ov_ctest "$ov_build" boot "$@" || failed=1
ov_ctest "$ov_build" wrap "$@" || failed=1
exit "$failed"
