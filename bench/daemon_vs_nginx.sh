#!/usr/bin/env bash
# The daemon's commands beside nginx, one request per connection, under wrk.
# Builds nothing: build first (cmake --build build --target ovkelsrv ovkelsrv-setup).
# Usage: bench/daemon_vs_nginx.sh [build-dir]
#   env: DURATION=10s THREADS=4 BODY=13 OBJECTS=1000 USERS=100 SESSIONS=10000
#        COMMANDS="heartbeat authenticate permobjects status register+release" MEMORY=1
#        REPEAT=1 (pairs per command and concurrency; the summary gives the median ratio)
#        OV_TEST_PG (libpq keywords): also register+release and memory on PostgreSQL
# Prepares a throwaway installation root with the sample tree plus the
# benchmark's objects and users, starts ovkelsrv on a free loopback port and
# nginx (THREADS workers, keep-alive off, a BODY-byte reply), and prints for
# each command and 32 and 256 connections the requests per second, latency
# percentiles and the ratio to nginx; then the daemon's resident memory per
# SESSIONS sessions registered over HTTP. Under each daemon row, its CPU time
# and context switches per request of that run.
set -euo pipefail
# shellcheck source=../scripts/common.sh
. "$(dirname "$0")/../scripts/common.sh"
ov_folder_argument "$0" "$@"

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
duration="${DURATION:-10s}"
threads="${THREADS:-4}"
body_size="${BODY:-13}"
objects="${OBJECTS:-1000}"
users="${USERS:-100}"
sessions="${SESSIONS:-10000}"
repeat="${REPEAT:-1}"
read -ra commands <<<"${COMMANDS:-heartbeat authenticate permobjects register+release}"

# shellcheck source=bench/lib-nginx.sh
source "$root/bench/lib-nginx.sh"
need_tools wrk nginx python3 curl
need_built "$build/ovkelsrv" ovkelsrv
need_built "$build/ovkelsrv-setup" ovkelsrv-setup
bench_workspace ov-daemon-bench

# The benchmark's own tree: the daemon logs warnings and errors only
# (LogLevel 2), so neither request lines (level 4) nor the success line of
# every registration (level 3) are measured; OBJECTS objects and USERS users
# of a role of their own for distinct registrations (the sample users do
# not see the objects, so their permission lists stay the sample's).
bench_tree "$objects" "$users" >"$work/bench-tree.tsv"

# prepare_root <name> [udl connection string]: an installation root with both trees.
prepare_root() {
  local dir="$work/$1"
  mkdir -p "$dir/root/cfg" "$dir/reg" "$dir/run"
  if [[ -n "${2:-}" ]]; then
    printf '[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n%s\r\n' "$2" >"$dir/root/cfg/ovsyscfg.udl"
  fi
  ORVENREG="$dir/reg" "$build/ovkelsrv-setup" --root="$dir/root" --load="$root/data/sample-tree.tsv" >/dev/null
  ORVENREG="$dir/reg" "$build/ovkelsrv-setup" --root="$dir/root" --load="$work/bench-tree.tsv" >/dev/null
}

# cpu_mark: the daemon's CPU ticks, voluntary and involuntary context
# switches so far, over all its threads.
cpu_mark() {
  local ticks
  ticks="$(awk '{ print $14 + $15 }' "/proc/$daemon_pid/stat")"
  cat "/proc/$daemon_pid"/task/*/status 2>/dev/null |
    awk -v t="$ticks" '/^voluntary_ctxt/ { v += $2 } /^nonvoluntary_ctxt/ { n += $2 } END { print t, v, n }'
}

# cpu_per_request <mark before> <mark after> <req/s>: the daemon's CPU and
# context switches per request of the run, its 1 s warm-up counted at the
# run's rate.
cpu_per_request() {
  awk -v a="$1" -v b="$2" -v r="$3" -v d="${duration%s}" -v hz="$(getconf CLK_TCK)" 'BEGIN {
    split(a, x, " "); split(b, y, " "); n = r * (d + 1); if (n <= 0) exit
    printf "daemon per request: %.0f us CPU, %.2f + %.2f context switches (voluntary + involuntary)",
      (y[1] - x[1]) / hz * 1e6 / n, (y[2] - x[2]) / n, (y[3] - x[3]) / n }'
}

rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$daemon_pid/status"; }

# register_many <count> <tag>: registers count sessions over HTTP (16 at a
# time), each a new one; prints the refusals.
register_many() {
  python3 - "$daemon_port" "$1" "$2" "$objects" "$users" <<'PY'
import http.client, sys, concurrent.futures
port, count, tag, objects, users = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
def one(i):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    c.request("GET", "/OVREGISTERSESSION?Object=/Bench/O%04d&User=bench%03d&Host=%s-%d" % (i % objects, i % users, tag, i),
              headers={"Connection": "close"})
    ok = b"<Result>true</Result>" in c.getresponse().read()
    c.close()
    return ok
with concurrent.futures.ThreadPoolExecutor(16) as pool:
    print(sum(1 for ok in pool.map(one, range(count)) if not ok))
PY
}

row() {  # label conns result-line nginx-rps
  local r p50 p75 p90 p99 errors
  read -r r p50 p75 p90 p99 errors <<<"$3"
  printf '%-24s %5s %9s %8s %8s %8s %8s %7s %7s\n' "$1" "$2" "$r" "$p50" "$p75" "$p90" "$p99" "$errors" \
    "$(awk -v a="$r" -v b="$4" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')"
}

# run_commands <engine> <commands...>: each command at 32 and 256
# connections right after nginx at the same concurrency, so that both sides of
# a ratio see the same load of a shared machine.
run_commands() {
  local engine="$1" conns command url result nginx_result
  shift
  for conns in 32 256; do
    for command in "$@"; do
      local extra=()
      case $command in
        heartbeat) url="/OVSESSIONHEARTBEAT?Token=$heartbeat_token" ;;
        authenticate) url="/OVAUTHENTICATE?User=admin&Password=admin-secret" ;;
        permobjects) url="/OVGETPERMOBJECTS?User=admin&RootNode=/" ;;
        status) url="/" ;;
        register+release)
          url="/"
          extra=(-s "$root/bench/daemon_register_release.lua" -- "$objects" "$users")
          ;;
        *) echo "unknown command: $command" >&2; return 1 ;;
      esac
      for ((n = 0; n < repeat; n++)); do
        nginx_result="$(measure "http://127.0.0.1:$nginx_port/" "$conns" "$duration")"
        row "nginx" "$conns" "$nginx_result" "${nginx_result%% *}"
        local mark
        mark="$(cpu_mark)"
        result="$(measure "http://127.0.0.1:$daemon_port$url" "$conns" "$duration" "${extra[@]}" | tee "$work/last.txt" | tail -1)"
        echo "  $(cpu_per_request "$mark" "$(cpu_mark)" "${result%% *}")"
        [[ $command == register+release ]] && echo "  $(head -1 "$work/last.txt") ($engine, $conns connections)"
        row "$command ($engine)" "$conns" "$result" "${nginx_result%% *}" | tee -a "$work/ratios.txt"
      done
    done
  done
}

memory() {  # engine
  local before after1 after2 refused
  before="$(rss_kb)"
  refused="$(register_many "$sessions" first)"
  after1="$(rss_kb)"
  refused=$((refused + $(register_many "$sessions" second)))
  after2="$(rss_kb)"
  echo "memory ($1): VmRSS ${before} kB at start, +$((after1 - before)) kB for the first $sessions sessions" \
       "($objects objects), +$((after2 - after1)) kB for $sessions more; $refused refused"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores, body $body_size bytes, $duration per run"
start_nginx "$threads" "$body_size"
printf '%-24s %5s %9s %8s %8s %8s %8s %7s %7s\n' command conns req/s p50ms p75ms p90ms p99ms errors /nginx
prepare_root sqlite
start_daemon sqlite
heartbeat_token="$(curl -s "http://127.0.0.1:$daemon_port/OVREGISTERSESSION?Object=/Reports&User=alice" |
  sed -n 's:.*<Token>\([0-9A-F]*\)</Token>.*:\1:p')"
[[ -n "$heartbeat_token" ]] || { echo "no session for the heartbeat" >&2; exit 1; }
run_commands sqlite "${commands[@]}"
curl -s "http://127.0.0.1:$daemon_port/OVSESSIONHEARTBEAT?Token=$heartbeat_token" | grep -q '<Result>true</Result>' ||
  echo "warning: the heartbeat session is gone" >&2
stop_daemon
# Memory on a fresh start: the slots of the objects are not grown yet.
if [[ ${MEMORY:-1} == 1 ]]; then
  start_daemon sqlite
  memory sqlite
  stop_daemon
fi

if [[ -n "${OV_TEST_PG:-}" ]]; then
  need_tools psql
  pg_database="ovbench_$$"
  psql "$OV_TEST_PG" -qc "CREATE DATABASE $pg_database" >/dev/null
  declare -A pg
  for kv in $OV_TEST_PG; do pg[${kv%%=*}]="${kv#*=}"; done
  prepare_root pg "Provider=PostgreSQL;Data Source=${pg[host]:-127.0.0.1};Port=${pg[port]:-5432};Initial Catalog=$pg_database;User ID=${pg[user]:-postgres};Password=${pg[password]:-};SSL Mode=disable"
  start_daemon pg
  run_commands postgresql register+release
  stop_daemon
  if [[ ${MEMORY:-1} == 1 ]]; then
    start_daemon pg
    memory postgresql
    stop_daemon
  fi
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "median ratio to nginx over $repeat pair(s):"
# The label may hold a space ("heartbeat (sqlite)"): the fields count from the end.
awk '{ conns = $(NF - 7); $(NF - 7) = $(NF - 6) = $(NF - 5) = $(NF - 4) = $(NF - 3) = $(NF - 2) = $(NF - 1) = ""
       ratio = $NF; $NF = ""; sub(/ +$/, ""); key = $0 "@" conns; r[key] = r[key] " " ratio }
     END { for (k in r) { n = split(substr(r[k], 2), v, " ")
             for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
             split(k, kc, "@"); printf "  %-32s %5s connections: %s\n", kc[1], kc[2], v[int((n + 1) / 2)] } }' \
  "$work/ratios.txt" | sort
