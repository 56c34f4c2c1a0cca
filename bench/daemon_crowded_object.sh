#!/usr/bin/env bash
# Sessions on one crowded object, the daemon as a process on SQLite, one
# request per connection under wrk. Builds nothing: build first (cmake
# --build build --target ovkelsrv ovkelsrv-setup).
# Usage: bench/daemon_crowded_object.sh [build-dir]
#   env: DURATION=10s THREADS=4 CROWD=10000 HEARTBEATS=200 RESTORE="0 20000 40000" REPEAT=3
# Prints, each beside its reference measured in the same run:
#   1. the time to register CROWD new sessions on one object (16 clients),
#      with the rate of the first and of the last thousand;
#   2. heartbeats on other objects at 32 connections, alone and while 4
#      clients register and release on the object holding CROWD sessions:
#      requests per second and p99, and the ratio of the p99s (goal: 2 or less);
#      then register+release on those objects the same way, alone and beside
#      the 4 clients, with their median (goal: under 30 ms beside the crowd);
#   3. register+release at 32 connections on a small object and on the
#      crowded one, taking turns REPEAT times, and the ratios of their rates
#      with their median (goal: 0.10 or more);
#   4. for each count of RESTORE: that many sessions stored on one object,
#      the daemon started, and the seconds from its launch to the first
#      heartbeat of a restored session answered True (goal: 3 s for 40,000);
#      with 0, to the first login answered.
set -euo pipefail
# shellcheck source=../scripts/common.sh
. "$(dirname "$0")/../scripts/common.sh"
ov_folder_argument "$0" "$@"

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
duration="${DURATION:-10s}"
crowd="${CROWD:-10000}"
heartbeats="${HEARTBEATS:-200}"
read -ra restore_counts <<<"${RESTORE:-0 20000 40000}"
repeat="${REPEAT:-3}"

# shellcheck source=bench/lib-nginx.sh
source "$root/bench/lib-nginx.sh"
need_tools wrk python3 curl
need_built "$build/ovkelsrv" ovkelsrv
need_built "$build/ovkelsrv-setup" ovkelsrv-setup
bench_workspace ov-crowded-bench

# Warnings and errors only (LogLevel 2); the crowded object, a small one, and
# objects of their own for the heartbeats, all for the role of the users.
{
  bench_tree 100 100
  printf '/orven/Permissions/Objects/Bench/Crowd\tRoles\tSTRING\t/Bench\n'
  printf '/orven/Permissions/Objects/Bench/Small\tRoles\tSTRING\t/Bench\n'
} >"$work/bench-tree.tsv"

dir="$work/daemon"
mkdir -p "$dir/root" "$dir/reg" "$dir/run"
ORVENREG="$dir/reg" "$build/ovkelsrv-setup" --root="$dir/root" --load="$root/data/sample-tree.tsv" >/dev/null
ORVENREG="$dir/reg" "$build/ovkelsrv-setup" --root="$dir/root" --load="$work/bench-tree.tsv" >/dev/null
database="$(find "$dir/root/cfg" -name '*.db' | head -1)"
[[ -n "$database" ]] || { echo "no SQLite file in $dir/root/cfg" >&2; exit 1; }

# start_daemon: sets daemon_pid, daemon_port and launched (the launch time, s).
start_daemon() {
  daemon_port="$(free_port)"
  launched="$(date +%s.%N)"
  ORVENSYS="$dir/root" ORVENREG="$dir/reg" XDG_RUNTIME_DIR="$dir/run" \
    "$build/ovkelsrv" --port="$daemon_port" >>"$dir/console.txt" 2>&1 &
  daemon_pid=$!
  pids+=("$daemon_pid")
}

stop_daemon() {
  kill "$daemon_pid"
  wait "$daemon_pid" 2>/dev/null || true
}

# until_true <query>: polls the daemon until the query answers True; prints
# the seconds since launch (curl, whose start is quick, not python).
until_true() {
  local body
  while :; do
    body="$(curl -s "http://127.0.0.1:$daemon_port$1" || true)"
    [[ $body == True || $body == *"<Result>true</Result>"* ]] && break
    kill -0 "$daemon_pid" 2>/dev/null || { echo "the daemon ended; see $dir/console.txt" >&2; return 1; }
    sleep 0.01
  done
  awk -v a="$launched" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }'
}

# register <count> <object> <tag> <token file>: count new sessions over HTTP
# (16 clients), their tokens into the file; prints the seconds and the rates
# of the first and the last thousand.
register() {
  python3 - "$daemon_port" "$1" "$2" "$3" "$4" <<'PY'
import http.client, re, sys, time, concurrent.futures, threading
port, count, obj, tag, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
done, lock, tokens = [], threading.Lock(), []
def one(i):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    c.request("GET", "/OVREGISTERSESSION?Object=%s&User=bench%03d&Host=%s-%d" % (obj, i % 100, tag, i),
              headers={"Connection": "close"})
    body = c.getresponse().read().decode()
    c.close()
    m = re.search(r"<Result>true</Result>.*<Token>([0-9A-F]+)</Token>", body, re.S)
    with lock:
        done.append(time.time())
        if m: tokens.append(m.group(1))
start = time.time()
with concurrent.futures.ThreadPoolExecutor(16) as pool:
    list(pool.map(one, range(count)))
done.sort()
rate = lambda a, b: (b - a + 1) / max(done[b] - (done[a - 1] if a > 0 else start), 1e-9)
k = min(1000, count)
print("%d registered (%d refused) in %.1f s; first %d at %.0f/s, last %d at %.0f/s"
      % (len(tokens), count - len(tokens), done[-1] - start, k, rate(0, k - 1), k, rate(count - k, count - 1)))
open(out, "w").write("\n".join(tokens) + "\n")
PY
}

# store <count>: replaces the sessions stored on /Bench/Crowd with count
# sessions written into the file directly, as a daemon writes them (hash
# included); prints one of their tokens.
store() {
  python3 - "$database" "$1" <<'PY'
import hashlib, sqlite3, sys, uuid
db, count = sys.argv[1], int(sys.argv[2])
salt = "q7x2kmwp0trn4zjd8hcy5lav1esg6uob3fi9nqx7wk2pmt0rzjd"
users, hosts, dates, tokens, hashes = [], [], [], [], []
for i in range(count):
    u, h, t = "bench%03d" % (i % 100), "stored-%d" % i, uuid.uuid4().hex.upper()
    users.append(u); hosts.append(h); dates.append("2026-12-01 10:00:00"); tokens.append(t)
    hashes.append(hashlib.md5((u + h + t + salt).encode("cp1252")).hexdigest().upper())
c = sqlite3.connect(db)
node = c.execute("SELECT n.ID FROM ov_configuration n JOIN ov_configuration p ON n.PARENTID = p.ID "
                 "WHERE n.KEYNAME = 'Crowd' AND p.KEYNAME = 'Bench'").fetchone()[0]
for name, lines in (("SessionUser", users), ("SessionHost", hosts), ("SessionDate", dates),
                    ("SessionToken", tokens), ("SessionHash", hashes)):
    changed = c.execute("UPDATE ov_configuration SET KEYVALUE = ? WHERE PARENTID = ? AND upper(KEYNAME) = upper(?)",
                        ("\r\n".join(lines), node, name)).rowcount
    if changed != 1:
        sys.exit("no value %s on /Bench/Crowd" % name)
c.commit()
print(tokens[-1] if tokens else "")
PY
}

row() {  # label result-line
  local r p50 p75 p90 p99 errors
  read -r r p50 p75 p90 p99 errors <<<"$2"
  printf '%-58s %9s %8s %8s %8s %7s\n' "$1" "$r" "$p50" "$p90" "$p99" "$errors"
}

echo "build: $build"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores, $duration per run"
start_daemon
until_true "/OVAUTHENTICATE?User=admin&Password=admin-secret" >/dev/null

echo "1. $(register "$crowd" /Bench/Crowd crowd "$work/crowd.txt") (on /Bench/Crowd)"
for ((i = 0; i < heartbeats; i++)); do
  curl -s "http://127.0.0.1:$daemon_port/OVREGISTERSESSION?Object=/Bench/O$(printf %04d $((i % 100)))&User=bench$(printf %03d $((i % 100)))&Host=beat-$i" |
    sed -n 's:.*<Token>\([0-9A-F]*\)</Token>.*:\1:p'
done >"$work/beats.txt"

printf '%-58s %9s %8s %8s %8s %7s\n' "" req/s p50ms p90ms p99ms errors
heartbeat_url="http://127.0.0.1:$daemon_port/"
alone="$(measure "$heartbeat_url" 32 "$duration" -s "$root/bench/daemon_heartbeats.lua" -- "$work/beats.txt" | tail -1)"
row "2. heartbeats on other objects, 32 connections, alone" "$alone"
# beside_crowd <wrk script> [arguments...]: measures the script at 32
# connections while 4 clients register and release on the crowded object;
# those start first and run past the measure's end. Prints the measure's
# result line, and the 4 clients' figures into $work/crowd-load.txt.
seconds="${duration%s}"
beside_crowd() {
  local script="$1" loader result
  shift
  wrk -t1 -c4 -d"$((seconds + 4))s" -H "Connection: close" -s "$root/bench/daemon_register_release.lua" \
    "http://127.0.0.1:$daemon_port/" -- 1 100 /Bench/Crowd >"$work/crowd-load.txt" &
  loader=$!
  sleep 1
  result="$(measure "$heartbeat_url" 32 "$duration" -s "$script" -- "$@" | tail -1)"
  wait "$loader"
  echo "$result"
}
crowd_clients() {
  echo "   the 4 clients: $(grep -E 'Requests/sec' "$work/crowd-load.txt" | awk '{ print $2 }') req/s; $(grep '^script:' "$work/crowd-load.txt" | cut -c9-)"
}
loaded="$(beside_crowd "$root/bench/daemon_heartbeats.lua" "$work/beats.txt")"
row "   the same while 4 clients register+release on the crowd" "$loaded"
crowd_clients
awk -v a="$(cut -d' ' -f5 <<<"$alone")" -v b="$(cut -d' ' -f5 <<<"$loaded")" \
  'BEGIN { printf "   p99 loaded / alone: %.2f (goal: 2 or less)\n", b / a }'
others="$(measure "$heartbeat_url" 32 "$duration" -s "$root/bench/daemon_register_release.lua" -- 100 100 | tail -1)"
row "   register+release on those objects, 32 connections, alone" "$others"
loaded="$(beside_crowd "$root/bench/daemon_register_release.lua" 100 100)"
row "   the same while 4 clients register+release on the crowd" "$loaded"
crowd_clients
awk -v a="$(cut -d' ' -f2 <<<"$loaded")" 'BEGIN { printf "   median beside the crowd: %.2f ms (goal: under 30 ms)\n", a }'

# The two objects take turns, REPEAT times, so that both see the same load.
ratios=()
for ((n = 1; n <= repeat; n++)); do
  small="$(measure "$heartbeat_url" 32 "$duration" -s "$root/bench/daemon_register_release.lua" -- 1 100 /Bench/Small | tail -1)"
  row "3. register+release, 32 connections, on a small object" "$small"
  crowded="$(measure "$heartbeat_url" 32 "$duration" -s "$root/bench/daemon_register_release.lua" -- 1 100 /Bench/Crowd | tail -1)"
  row "   the same on the object of $crowd sessions" "$crowded"
  ratios+=("$(awk -v a="${small%% *}" -v b="${crowded%% *}" 'BEGIN { printf "%.3f", b / a }')")
done
echo "   crowded / small: ${ratios[*]}; median $(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }') (goal: 0.10 or more)"
stop_daemon

for count in "${restore_counts[@]}"; do
  token="$(store "$count")"
  start_daemon
  if [[ -n "$token" ]]; then
    took="$(until_true "/OVSESSIONHEARTBEAT?Token=$token")"
    echo "4. $count sessions stored on one object: a restored one answers $took s after launch"
  else
    took="$(until_true "/OVAUTHENTICATE?User=admin&Password=admin-secret")"
    echo "4. no session stored: a login answers $took s after launch"
  fi
  stop_daemon
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
