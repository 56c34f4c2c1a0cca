# Shared pieces of the benchmarks; source it from bash.
# need_tools and need_built (exit 1 naming what is missing), bench_workspace
# (the throwaway folder "work", the array "pids" of what the script starts,
# and "pg_database", a database to drop, all cleaned up at exit), bench_tree,
# free_port, wait_port, start_nginx (sets nginx_port), start_daemon and
# stop_daemon (set daemon_pid and daemon_port) and measure (one wrk run with
# one request per connection); start_daemon also needs "build", the folder of
# ovkelsrv.

need_tools() {  # tool...
  local tool
  for tool; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
  done
}

need_built() {  # file target: the file cmake builds as that target
  [[ -x "$1" ]] || { echo "missing: $1 (cmake --build $build --target $2)" >&2; exit 1; }
}

bench_workspace() {  # name
  work="$(mktemp -d "/tmp/$1.XXXXXX")"
  pids=()
  pg_database=""
  trap bench_cleanup EXIT
}

bench_cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [[ -n "$pg_database" ]]; then psql "$OV_TEST_PG" -qc "DROP DATABASE IF EXISTS $pg_database" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}

# bench_tree <objects> <users>: the benchmarks' own tree on standard output,
# to load beside the sample tree: the daemon logs warnings and errors only
# (LogLevel 2), and the objects /Bench/O0000... and the users bench000... have
# a role of their own, /Bench.
bench_tree() {  # objects users
  local i
  printf '/orven/Software/orven kel daemon/Basics\tLogLevel\tBYTE\t2\n'
  printf '/orven/Permissions/Roles/Bench\tLocked\tBOOLEAN\tFalse\n'
  for ((i = 0; i < $1; i++)); do printf '/orven/Permissions/Objects/Bench/O%04d\tRoles\tSTRING\t/Bench\n' "$i"; done
  for ((i = 0; i < $2; i++)); do
    printf '/orven/Permissions/Users/bench%03d\tLocked\tBOOLEAN\tFalse\n' "$i"
    printf '/orven/Permissions/Users/bench%03d\tRoles\tSTRING\t/Bench\n' "$i"
  done
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

wait_port() {  # port
  for _ in $(seq 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  return 1
}

# nginx with $1 workers, keep-alive off, a body of $2 bytes from memory, in
# $work/nginx; sets nginx_port and adds its pid to pids. $3 connections per
# worker (default 4096); $4 more lines of the http block, $5 of the server.
start_nginx() {  # workers body-size [connections] [http lines] [server lines]
  local body connections="${3:-4096}"
  body="$(head -c "$2" /dev/zero | tr '\0' x)"
  nginx_port="$(free_port)"
  mkdir -p "$work/nginx/logs" "$work/nginx/tmp"
  cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $1;
${3:+worker_rlimit_nofile $((connections + 200));}
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections $connections; }
http {
  access_log off;
  keepalive_timeout 0;
  ${4:-}
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  server {
    listen 127.0.0.1:$nginx_port backlog=4096;
    ${5:-}
    location / { default_type text/plain; return 200 "$body"; }
  }
}
CONF
  nginx -p "$work/nginx" -e "$work/nginx/logs/error.log" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
  pids+=($!)
  wait_port "$nginx_port"
}

# start_daemon <name>: ovkelsrv on a free port with the installation root
# $work/<name>/root and the registry $work/<name>/reg (both prepared by the
# caller), its console in $work/<name>/console.txt; returns once it answers a
# login (the port opens before the identity model is loaded).
start_daemon() {
  local dir="$work/$1"
  mkdir -p "$dir/run"
  daemon_port="$(free_port)"
  ORVENSYS="$dir/root" ORVENREG="$dir/reg" XDG_RUNTIME_DIR="$dir/run" \
    "$build/ovkelsrv" --port="$daemon_port" >"$dir/console.txt" 2>&1 &
  daemon_pid=$!
  pids+=("$daemon_pid")
  wait_port "$daemon_port"
  for _ in $(seq 200); do
    [[ "$(curl -s "http://127.0.0.1:$daemon_port/OVAUTHENTICATE?User=admin&Password=admin-secret")" == True ]] && return 0
    sleep 0.05
  done
  echo "the daemon does not answer; see $dir/console.txt" >&2
  return 1
}

stop_daemon() {
  kill "$daemon_pid"
  wait "$daemon_pid" 2>/dev/null || true
}

# One wrk run after a one-second warm-up, -t${THREADS:-4}, one request per
# connection; prints "req/s p50 p75 p90 p99 errors" (latencies in ms; errors
# count socket errors and non-2xx answers). Further arguments go to wrk,
# those after "--" to its script (-s file.lua); lines a script writes as
# "script: <text>" come first, as <text>.
measure() {  # url connections duration [wrk options...] [-- script arguments...]
  local url="$1" conns="$2" duration="$3" options=() args=()
  shift 3
  while (($#)) && [[ $1 != -- ]]; do options+=("$1"); shift; done
  (($#)) && shift
  args=("$@")
  wrk -t"${THREADS:-4}" -c"$conns" -d1s -H "Connection: close" "${options[@]}" "$url" "${args[@]}" >/dev/null  # warm-up
  wrk -t"${THREADS:-4}" -c"$conns" -d"$duration" --latency -H "Connection: close" "${options[@]}" "$url" "${args[@]}" | awk '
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
    /^script: / { print substr($0, 9) }
    END { printf "%.0f %.2f %.2f %.2f %.2f %d\n", rps, p50, p75, p90, p99, errors }'
}
