#!/usr/bin/env bash
# The HTTP server adapter beside nginx, one request per connection, under wrk.
# Builds nothing: build the server first
#   cmake --build build --target ovHttpServer_bench_server
# Usage: bench/http_vs_nginx.sh [build-dir]   (env: DURATION=10s REPEAT=3 THREADS=4 BODY=13)
# Prints requests per second and latency percentiles for both sides at 32 and
# 256 connections, our share of nginx's rate, and the worker-pool hand-off
# against inline runs.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
server_bin="$build/bench/ovHttpServer_bench_server"
duration="${DURATION:-10s}"
threads="${THREADS:-4}"
body_size="${BODY:-13}"
repeat="${REPEAT:-3}"

for tool in wrk nginx python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[[ -x "$server_bin" ]] || { echo "missing: $server_bin (cmake --build $build --target ovHttpServer_bench_server)" >&2; exit 1; }

work="$(mktemp -d /tmp/ov-http-bench.XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

wait_port() {
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  return 1
}

body="$(head -c "$body_size" /dev/zero | tr '\0' x)"

# nginx: 4 workers, keep-alive off, the same body from memory.
nginx_port="$(free_port)"
mkdir -p "$work/nginx/logs" "$work/nginx/tmp"
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes $threads;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  server {
    listen 127.0.0.1:$nginx_port backlog=4096;
    location / { default_type text/plain; return 200 "$body"; }
  }
}
EOF
nginx -p "$work/nginx" -e "$work/nginx/logs/error.log" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
wait_port "$nginx_port"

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

# One wrk run; prints "req/s p50 p75 p90 p99 errors" (latencies in ms).
measure() {  # port connections
  wrk -t4 -c"$2" -d1s -H "Connection: close" "http://127.0.0.1:$1/" >/dev/null  # warm-up
  wrk -t4 -c"$2" -d"$duration" --latency -H "Connection: close" "http://127.0.0.1:$1/" | awk '
    function ms(v) {
      if (v ~ /us$/) return substr(v, 1, length(v) - 2) / 1000
      if (v ~ /ms$/) return substr(v, 1, length(v) - 2) + 0
      if (v ~ /s$/) return substr(v, 1, length(v) - 1) * 1000
      return v
    }
    $1 == "50%" { p50 = ms($2) } $1 == "75%" { p75 = ms($2) } $1 == "90%" { p90 = ms($2) } $1 == "99%" { p99 = ms($2) }
    /Socket errors/ { gsub(",", ""); errors += $4 + $6 + $8 + $10 }
    /Non-2xx/ { errors += $NF }
    /Requests\/sec/ { rps = $2 }
    END { printf "%.0f %.2f %.2f %.2f %.2f %d\n", rps, p50, p75, p90, p99, errors }'
}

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
      runs[$side]+="$(measure "$port" "$conns")"$'\n'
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
