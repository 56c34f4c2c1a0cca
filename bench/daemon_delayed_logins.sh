#!/usr/bin/env bash
# The daemon's answers while failed logins are held back, one request at a
# time under wrk. Builds nothing: build first (cmake --build build --target
# ovkelsrv ovkelsrv-setup).
# Usage: bench/daemon_delayed_logins.sh [build-dir]
#   env: DURATION=5s LOGINS=200 REPEAT=3
# On SQLite with the sample tree, whose role of alice holds a failed login
# back 500 ms: heartbeats (answered on a reactor thread), lookups
# ("/OVGETUSERINFO") and register+release (tree writes on the worker pool),
# each on one connection, alone and then while LOGINS connections loop
# "/OVAUTHENTICATE?User=alice&Password=wrong" (so that many logins are always
# waiting out their delay). The two runs of a pair follow each other, REPEAT
# pairs per request; prints each run's p50 and p99 and the median of the
# ratios loaded / alone (goal: p99 ratio 2 or less).
set -euo pipefail
# shellcheck source=../scripts/common.sh
. "$(dirname "$0")/../scripts/common.sh"
ov_folder_argument "$0" "$@"

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
duration="${DURATION:-5s}"
logins="${LOGINS:-200}"
repeat="${REPEAT:-3}"

# shellcheck source=bench/lib-nginx.sh
source "$root/bench/lib-nginx.sh"
need_tools wrk python3 curl
need_built "$build/ovkelsrv" ovkelsrv
need_built "$build/ovkelsrv-setup" ovkelsrv-setup
bench_workspace ov-delayed-logins-bench

bench_tree 100 100 >"$work/bench-tree.tsv"
dir="$work/daemon"
mkdir -p "$dir/root" "$dir/reg"
ORVENREG="$dir/reg" "$build/ovkelsrv-setup" --root="$dir/root" --load="$root/data/sample-tree.tsv" >/dev/null
ORVENREG="$dir/reg" "$build/ovkelsrv-setup" --root="$dir/root" --load="$work/bench-tree.tsv" >/dev/null

echo "build: $build"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores, $duration per run, $logins delayed logins"
start_daemon daemon
for ((i = 0; i < 100; i++)); do
  curl -s "http://127.0.0.1:$daemon_port/OVREGISTERSESSION?Object=/Bench/O$(printf %04d "$i")&User=bench$(printf %03d "$i")&Host=beat-$i" |
    sed -n 's:.*<Token>\([0-9A-F]*\)</Token>.*:\1:p'
done >"$work/beats.txt"
[[ $(wc -l <"$work/beats.txt") == 100 ]] || { echo "sessions for the heartbeats were refused" >&2; exit 1; }

# beside_logins <measure arguments...>: the measure while the failed logins
# loop; they start first, fill up over a delay and run past its end. Prints
# the measure's result line, and the logins' rate into $work/logins.txt.
seconds="${duration%s}"
beside_logins() {
  local loader result
  wrk -t4 -c"$logins" -d"$((seconds + 4))s" --timeout 10s -H "Connection: close" \
    "http://127.0.0.1:$daemon_port/OVAUTHENTICATE?User=alice&Password=wrong" >"$work/logins.txt" &
  loader=$!
  sleep 1
  result="$(measure "$@" | tail -1)"
  wait "$loader"
  echo "$result"
}

row() {  # label result-line
  local r p50 p99 errors
  read -r r p50 _ _ p99 errors <<<"$2"
  printf '%-44s %8s %8s %8s %7s\n' "$1" "$r" "$p50" "$p99" "$errors"
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

export THREADS=1
printf '%-44s %8s %8s %8s %7s\n' "" req/s p50ms p99ms errors
for kind in heartbeat lookup register+release; do
  case $kind in
    heartbeat) args=("http://127.0.0.1:$daemon_port/" 1 "$duration" -s "$root/bench/daemon_heartbeats.lua" -- "$work/beats.txt") ;;
    lookup) args=("http://127.0.0.1:$daemon_port/OVGETUSERINFO?User=alice" 1 "$duration") ;;
    register+release) args=("http://127.0.0.1:$daemon_port/" 1 "$duration" -s "$root/bench/daemon_register_release.lua" -- 100 100) ;;
  esac
  p50s=() p99s=()
  for ((n = 1; n <= repeat; n++)); do
    alone="$(measure "${args[@]}" | tail -1)"
    row "$kind, alone" "$alone"
    loaded="$(beside_logins "${args[@]}")"
    row "$kind, beside $logins delayed logins" "$loaded"
    echo "   the logins: $(awk '/Requests\/sec/ { print $2 }' "$work/logins.txt") req/s"
    p50s+=("$(awk -v a="$(cut -d' ' -f2 <<<"$alone")" -v b="$(cut -d' ' -f2 <<<"$loaded")" 'BEGIN { printf "%.2f", b / a }')")
    p99s+=("$(awk -v a="$(cut -d' ' -f5 <<<"$alone")" -v b="$(cut -d' ' -f5 <<<"$loaded")" 'BEGIN { printf "%.2f", b / a }')")
  done
  echo "   $kind loaded / alone: p50 ${p50s[*]} (median $(median "${p50s[@]}")), p99 ${p99s[*]} (median $(median "${p99s[@]}"); goal: 2 or less)"
done
stop_daemon
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
