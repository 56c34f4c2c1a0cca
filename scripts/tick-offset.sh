#!/usr/bin/env bash
# Prints the value of OVKELSRV_TICK_OFFSET (a test aid read by the clock layer:
# milliseconds added to the 32-bit tick count) that makes the tick count read
# as on a machine up for the given time now:
#   scripts/tick-offset.sh boot     one minute after boot
#   scripts/tick-offset.sh wrap     one minute before the count wraps (49.7 days)
#   scripts/tick-offset.sh <ms>     that many milliseconds after boot
# The count goes on from there: a long run started at "wrap" sees the wrap.
set -euo pipefail
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
usage() { ov_usage "$0"; }
[ $# -eq 1 ] || { echo "tick-offset.sh: one argument expected" >&2; usage >&2; exit 2; }
case "$1" in
  -h | --help) usage; exit 0 ;;
  boot) target=60000 ;;
  wrap) target=$((4294967296 - 60000)) ;;
  '' | *[!0-9]*) echo "tick-offset.sh: unknown argument $1 (expected boot, wrap or a number of milliseconds)" >&2; usage >&2; exit 2 ;;
  *) target="$1" ;;
esac
# The tick count follows CLOCK_MONOTONIC; /proc/uptime differs from it only by
# time spent suspended.
uptime_ms="$(awk '{ printf "%d", $1 * 1000 }' /proc/uptime)"
echo $((((target - uptime_ms) % 4294967296 + 4294967296) % 4294967296))
