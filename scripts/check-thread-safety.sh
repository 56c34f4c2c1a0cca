#!/usr/bin/env bash
# Checks the daemon's lock annotations (OV_GUARDED_BY, OV_REQUIRES, ... in
# service/ovDataLock.h) with Clang's thread-safety analysis: every unit of
# service/ is compiled for syntax only. Fails on any finding. Needs clang++
# and a configured build folder (for the generated headers).
# Usage: scripts/check-thread-safety.sh [build-dir]
set -euo pipefail
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
ov_folder_argument "$0" "$@"
root="$ov_root"
build="${1:-$ov_build}"
command -v clang++ >/dev/null || { echo "missing: clang++" >&2; exit 1; }
[[ -f "$build/generated/ovBuildInfo.h" ]] || { echo "configure $build first (scripts/build.sh)" >&2; exit 1; }
# -precise flags the same lock reached by two names (State.Model.DataLock and
# a reference to the model), which the analysis cannot see as one.
flags=(-fsyntax-only -std=c++20 -Wthread-safety -Wthread-safety-beta -Wno-thread-safety-precise -Werror
       -DBOOST_ASIO_NO_DEPRECATED -DBOOST_BEAST_USE_STD_STRING_VIEW
       -I"$root" -I"$build/generated" -isystem /usr/include/postgresql -isystem /usr/include/uuid)
status=0
for unit in "$root"/service/*.cpp; do
  clang++ "${flags[@]}" "$unit" || status=1
done
exit $status
