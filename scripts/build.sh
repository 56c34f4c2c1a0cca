#!/usr/bin/env bash
# Installs the dependencies and builds everything (the daemon, ovkelsrv-setup,
# the tests and the benchmarks) into build/ or OV_BUILD_DIR, Release unless
# CMAKE_BUILD_TYPE says otherwise, with OV_JOBS jobs (default: one per
# processor). Its arguments go to the CMake configure step and may only set
# cache entries: -D<option>=<value> (for example -DOV_PCH=OFF); any other is
# refused before anything is installed or built.
set -euo pipefail
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
case "${1:-}" in -h | --help) ov_usage "$0"; exit 0 ;; esac
for arg in "$@"; do
  case "$arg" in
    -D?*=*) ;;
    *) echo "build.sh: unknown argument $arg (expected -D<option>=<value>)" >&2; ov_usage "$0" >&2; exit 2 ;;
  esac
done
"$ov_root/scripts/install-deps.sh"
ov_configure "$ov_build" -DOV_BUILD_TESTS=ON -DOV_BUILD_BENCH=ON "$@"
cmake --build "$ov_build" -j"$ov_jobs"
