#!/usr/bin/env bash
# What callers can make the daemon write into its log, at the default
# LogLevel 4. Builds nothing: build first (cmake --build build --target
# ovkelsrv ovkelsrv-setup).
# Usage: bench/log_flood.sh [build-dir]
#   env: DURATION=15s CLIENTS=12 SIZE=1000000 FLOODS="unlock userinfo"
#        VOLUME="root userinfo login" (VOLUME= skips the volume runs)
# Floods: a fresh daemon on a throwaway installation root with the sample
# tree; CLIENTS connections post "/OVUNLOCKOBJECT" with Object=<SIZE bytes>
# (or "/OVGETUSERINFO" with User=<SIZE bytes>) for DURATION. Prints the day
# files' growth while the flood ran and once the writer is done, and the
# daemon's peak memory (VmHWM).
# Volume: the bytes one request adds to the day files (50 requests one after
# another) and the day files' growth a minute under 32 connections for
# DURATION, for "/", a user lookup and a login.
set -euo pipefail
# shellcheck source=../scripts/common.sh
. "$(dirname "$0")/../scripts/common.sh"
ov_folder_argument "$0" "$@"

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
duration="${DURATION:-15s}"
clients="${CLIENTS:-12}"
size="${SIZE:-1000000}"
read -ra floods <<<"${FLOODS-unlock userinfo}"
read -ra volumes <<<"${VOLUME-root userinfo login}"

# shellcheck source=bench/lib-nginx.sh
source "$root/bench/lib-nginx.sh"
need_tools wrk python3 curl
need_built "$build/ovkelsrv" ovkelsrv
need_built "$build/ovkelsrv-setup" ovkelsrv-setup
bench_workspace ov-log-flood

# fresh_daemon <name>: start_daemon on a fresh root with the sample tree;
# sets daemon_dir too.
fresh_daemon() {
  daemon_dir="$work/$1"
  mkdir -p "$daemon_dir/root" "$daemon_dir/reg"
  ORVENREG="$daemon_dir/reg" "$build/ovkelsrv-setup" --root="$daemon_dir/root" \
    --load="$root/data/sample-tree.tsv" >/dev/null
  start_daemon "$1"
}

log_bytes() { cat "$daemon_dir/root/log/"*.txt 2>/dev/null | wc -c; }
status_kb() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$daemon_pid/status"; }

# settled_log_bytes: the day files' size once it has not changed for 2 s
# (the writer has written what was queued), at most 300 s.
settled_log_bytes() {
  local last now
  last="$(log_bytes)"
  for _ in $(seq 150); do
    sleep 2
    now="$(log_bytes)"
    [[ $now == "$last" ]] && break
    last="$now"
  done
  echo "$last"
}

mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1e6 }'; }

flood() {  # unlock | userinfo
  local path param
  case $1 in
    unlock) path=/OVUNLOCKOBJECT param=Object ;;
    userinfo) path=/OVGETUSERINFO param=User ;;
    *) echo "unknown flood: $1" >&2; return 1 ;;
  esac
  cat >"$work/flood.lua" <<LUA
wrk.method = "POST"
wrk.body = "$param=" .. string.rep("x", $size)
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.headers["Connection"] = "close"
LUA
  fresh_daemon "flood-$1"
  local before after settled requests
  before="$(log_bytes)"
  requests="$(wrk -t"$clients" -c"$clients" -d"$duration" -s "$work/flood.lua" "http://127.0.0.1:$daemon_port$path" |
    awk '/requests in/ { print $1 }')"
  after="$(log_bytes)"
  local hwm rss
  hwm="$(status_kb VmHWM)"
  rss="$(status_kb VmRSS)"
  settled="$(settled_log_bytes)"
  hwm="$(status_kb VmHWM)"
  echo "$1: $requests requests of $size bytes from $clients clients in $duration;" \
    "day files +$(mb $((after - before))) MB during the flood, +$(mb $((settled - before))) MB once written;" \
    "VmHWM $((hwm / 1024)) MB (VmRSS $((rss / 1024)) MB when the flood ended)"
  stop_daemon
}

volume() {  # root | userinfo | login
  local url
  case $1 in
    root) url="/" ;;
    userinfo) url="/OVGETUSERINFO?User=alice" ;;
    login) url="/OVAUTHENTICATE?User=admin&Password=admin-secret" ;;
    *) echo "unknown volume run: $1" >&2; return 1 ;;
  esac
  local before after result rate
  before="$(settled_log_bytes)"
  for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$daemon_port$url"; done
  after="$(settled_log_bytes)"
  echo "$1: $(((after - before) / 50)) bytes a request, one request at a time"
  before="$after"
  result="$(measure "http://127.0.0.1:$daemon_port$url" 32 "$duration")"
  after="$(settled_log_bytes)"
  rate="${result%% *}"
  # The warm-up second counts: measure runs wrk for 1 s before the timed run.
  awk -v b="$((after - before))" -v d="${duration%s}" -v r="$rate" -v n="$1" 'BEGIN {
    printf "%s: %d req/s for %d s (and 1 s warm-up): day files +%.2f MB, %.2f MB a minute\n",
      n, r, d, b / 1e6, b / 1e6 / (d + 1) * 60 }'
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
for f in "${floods[@]}"; do flood "$f"; done
if ((${#volumes[@]})); then
  fresh_daemon volume
  for v in "${volumes[@]}"; do volume "$v"; done
  stop_daemon
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
