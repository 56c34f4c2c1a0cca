#!/usr/bin/env bash
# The HTTP server adapter beside nginx, one request per connection, under wrk.
# Builds nothing: build the server first
#   cmake --build build --target ovHttpServer_bench_server
# Usage: bench/http_vs_nginx.sh [build-dir]   (env: DURATION=10s REPEAT=3 THREADS=4 BODY=13)
# Prints requests per second and latency percentiles for both sides at 32 and
# 256 connections, our share of nginx's rate, and the worker-pool hand-off
# against inline runs.
set -euo pipefail
# shellcheck source=../scripts/common.sh
. "$(dirname "$0")/../scripts/common.sh"
ov_folder_argument "$0" "$@"

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
server_bin="$build/bench/ovHttpServer_bench_server"
duration="${DURATION:-10s}"
threads="${THREADS:-4}"
body_size="${BODY:-13}"
repeat="${REPEAT:-3}"

# shellcheck source=bench/lib-nginx.sh
source "$root/bench/lib-nginx.sh"
need_tools wrk nginx python3
need_built "$server_bin" ovHttpServer_bench_server

bench_workspace ov-http-bench
start_nginx "$threads" "$body_size"

start_ours() {  # extra arguments go to the server; sets ours_port
  "$server_bin" --threads "$threads" --body "$body_size" "$@" >"$work/ours.port" &
  pids+=($!)
  for _ in $(seq 100); do [[ -s "$work/ours.port" ]] && break; sleep 0.05; done
  ours_port="$(cat "$work/ours.port")"
  wait_port "$ours_port"
}
start_ours
ours_inline_port="$ours_port"
start_ours --pool
ours_pool_port="$ours_port"

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores, body $body_size bytes, $repeat x $duration per side"
printf '%-14s %5s %10s %8s %8s %8s %8s %7s\n' side conns req/s p50ms p75ms p90ms p99ms errors
declare -A rps
for conns in 32 256; do
  declare -A runs=()
  # The sides take turns, so that a burst of load on a shared machine falls
  # on all of them; each side's median run counts.
  for ((i = 0; i < repeat; i++)); do
    for side in nginx ours ours-pool; do
      case $side in
        nginx) port=$nginx_port ;;
        ours) port=$ours_inline_port ;;
        ours-pool) port=$ours_pool_port ;;
      esac
      runs[$side]+="$(measure "http://127.0.0.1:$port/" "$conns" "$duration")"$'\n'
    done
  done
  for side in nginx ours ours-pool; do
    read -r r p50 p75 p90 p99 errors < <(printf '%s' "${runs[$side]}" | sort -n | awk '{ line[NR] = $0 } END { print line[int((NR + 1) / 2)] }')
    rps[$side-$conns]=$r
    printf '%-14s %5s %10s %8s %8s %8s %8s %7s\n' "$side" "$conns" "$r" "$p50" "$p75" "$p90" "$p99" "$errors"
  done
  unset runs
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
for conns in 32 256; do
  awk -v c="$conns" -v o="${rps[ours-$conns]}" -v n="${rps[nginx-$conns]}" -v p="${rps[ours-pool-$conns]}" \
    'BEGIN { printf "%3d connections: ours/nginx %.2f, pool/inline %.2f\n", c, o / n, p / o }'
done
