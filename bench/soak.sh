#!/usr/bin/env bash
# Soak: the daemon under a mixed load for a while, with many active sessions.
#   bench/soak.sh [seconds=600] [sessions=10000]
# Prepares an installation root (SQLite) in a temporary folder with the sample
# tree and one permission object per ten sessions, starts build/ovkelsrv on a
# free loopback port, registers the sessions, then runs heartbeats,
# releases with new registrations and authentications over 16 connections at
# once (bench/ovkelsrv_soak), reporting every 10 s requests per second,
# errors and the daemon's resident memory. Fails (exit 1) on any error, when
# the resident memory at the end is more than 5 % above the one after the
# first 10 s of load, or when the daemon does not end cleanly.
# Environment: OV_BUILD_DIR (default build/), SOAK_CONNECTIONS (16),
# SOAK_LOGLEVEL (the daemon's LogLevel, default 2: warnings and errors only,
# so that a long run does not fill the disk with a line per request).
set -euo pipefail
# shellcheck source=../scripts/common.sh
. "$(dirname "$0")/../scripts/common.sh"
# Usage is the opening comment; the arguments are two counts.
case "${1:-}" in -h | --help) ov_usage "$0"; exit 0 ;; esac
for arg in "$@"; do
  [[ "$arg" =~ ^[0-9]+$ ]] || { echo "soak.sh: expected [seconds] [sessions], not $arg" >&2; exit 2; }
done
[ $# -le 2 ] || { echo "soak.sh: expected [seconds] [sessions]" >&2; exit 2; }
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${OV_BUILD_DIR:-$root/build}"
seconds="${1:-600}"
sessions="${2:-10000}"
connections="${SOAK_CONNECTIONS:-16}"
loglevel="${SOAK_LOGLEVEL:-2}"
objects=$(((sessions + 9) / 10))

for bin in "$build/ovkelsrv" "$build/ovkelsrv-setup" "$build/bench/ovkelsrv_soak"; do
  [[ -x "$bin" ]] || { echo "missing: $bin (cmake --build $build)" >&2; exit 1; }
done

work="$(mktemp -d /tmp/ovkelsrv-soak.XXXXXX)"
daemon=""
cleanup() {
  if [[ -n "$daemon" ]] && kill -0 "$daemon" 2>/dev/null; then kill -KILL "$daemon" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

tree="$work/tree.tsv"
grep -v '^#' "$root/data/sample-tree.tsv" >"$tree"
basics='/orven/Software/orven kel daemon/Basics'
printf '%s\tLogLevel\tBYTE\t%s\n' "$basics" "$loglevel" >>"$tree"
for ((i = 0; i < objects; i++)); do printf '/orven/Permissions/Objects/Soak/O%d\tRoles\tSTRING\t/Users\n' "$i"; done >>"$tree"

export ORVENSYS="$work/root" ORVENREG="$work/registry" XDG_RUNTIME_DIR="$work"
mkdir -p "$ORVENREG"
"$build/ovkelsrv-setup" --root="$ORVENSYS" --load="$tree" >"$work/setup.log" 2>&1 || { cat "$work/setup.log" >&2; exit 1; }

port="$("$build/bench/ovkelsrv_soak" --free-port)"
"$build/ovkelsrv" --port="$port" >"$work/daemon.out" 2>&1 &
daemon=$!
echo "soak: ${seconds} s, ${sessions} sessions on ${objects} objects, ${connections} connections, daemon pid ${daemon} on port ${port}"

status=0
"$build/bench/ovkelsrv_soak" --port="$port" --pid="$daemon" --seconds="$seconds" --sessions="$sessions" \
  --objects="$objects" --connections="$connections" || status=1

if ! kill -0 "$daemon" 2>/dev/null; then
  echo "soak: the daemon ended during the run" >&2
  status=1
else
  kill -TERM "$daemon"
  rc=0
  wait "$daemon" || rc=$?
  daemon=""
  if [[ $rc -ne 0 ]]; then
    echo "soak: the daemon ended with exit code $rc" >&2
    status=1
  fi
fi
if [[ $status -ne 0 ]]; then
  echo "--- daemon output" >&2
  tail -n 20 "$work/daemon.out" >&2 || true
  echo "--- last log lines" >&2
  tail -q -n 20 "$ORVENSYS"/log/* >&2 2>/dev/null || true
fi
exit "$status"
