#!/usr/bin/env bash
# The daemon's start on a large tree, as a process: the time from its launch
# to its first answer. Builds nothing: build first
#   cmake --build build --target ovkelsrv ovkelsrv-setup
# Usage: bench/daemon_start.sh [build-dir]
#   env: RUNS=5 USERS=10000 ROLES=20 OBJECTS=1000
#        OV_TEST_PG (libpq keywords): the same on PostgreSQL (scripts/pg-test-cluster.sh)
# Prepares a throwaway installation root with the sample tree plus ROLES
# roles, OBJECTS permission objects and USERS users (two roles, e-mail,
# password digest and salt each; with the defaults 10,002 users, 25 roles and
# 1,006 objects in all), loaded with ovkelsrv-setup; then starts ovkelsrv on
# it RUNS times, one after the other, and prints for each start the
# milliseconds from the launch to the first HTTP answer and to the first
# login of a sample user answered True, when its day file says it was ready,
# and the loaders' own times: at start and, for a warm process, once more on
# "/OVREFRESH". The daemon loads its identity model before it opens its port.
set -euo pipefail
# shellcheck source=../scripts/common.sh
. "$(dirname "$0")/../scripts/common.sh"
ov_folder_argument "$0" "$@"

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$ov_build}"
runs="${RUNS:-5}"
users="${USERS:-10000}"
roles="${ROLES:-20}"
objects="${OBJECTS:-1000}"

# shellcheck source=bench/lib-nginx.sh
source "$root/bench/lib-nginx.sh"
need_tools python3
if [[ -n "${OV_TEST_PG:-}" ]]; then need_tools psql; fi
need_built "$build/ovkelsrv" ovkelsrv
need_built "$build/ovkelsrv-setup" ovkelsrv-setup
bench_workspace ov-daemon-start

{
  for ((r = 0; r < roles; r++)); do
    printf '/orven/Permissions/Roles/R%02d\tLocked\tBOOLEAN\tFalse\n' "$r"
    printf '/orven/Permissions/Roles/R%02d\tLoginDelay\tINT\t%d\n' "$r" $((r * 10))
  done
  for ((o = 0; o < objects; o++)); do
    printf '/orven/Permissions/Objects/O%04d\tRoles\tSTRING\t/R%02d,/R00\n' "$o" $((o % roles))
  done
  for ((u = 0; u < users; u++)); do
    node="/orven/Permissions/Users/user$u"
    printf '%s\tLocked\tBOOLEAN\tFalse\n' "$node"
    printf '%s\tRoles\tSTRING\t/R%02d,/R%02d\n' "$node" $((u % roles)) $(((u + 7) % roles))
    printf '%s\teMail\tSTRING\tuser%d@example.org\n' "$node" "$u"
    printf '%s\tPassword\tSTRING\tD41D8CD98F00B204E9800998ECF8427E\n' "$node"
    printf '%s\tSalt\tSTRING\tsalt%d\n' "$node" "$u"
  done
} >"$work/large-tree.tsv"

# measure <name> [udl connection string]
measure() {
  local dir="$work/$1" start
  mkdir -p "$dir/root/cfg" "$dir/reg" "$dir/run"
  if [[ -n "${2:-}" ]]; then
    printf '[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n%s\r\n' "$2" >"$dir/root/cfg/ovsyscfg.udl"
  fi
  start=$SECONDS
  for tree in "$root/data/sample-tree.tsv" "$work/large-tree.tsv"; do
    ORVENREG="$dir/reg" "$build/ovkelsrv-setup" --root="$dir/root" --load="$tree" >/dev/null
  done
  echo "== $1: tree loaded in $((SECONDS - start)) s; $runs starts, load $(cut -d' ' -f1-3 /proc/loadavg)"
  ORVENSYS="$dir/root" ORVENREG="$dir/reg" XDG_RUNTIME_DIR="$dir/run" python3 - "$build/ovkelsrv" "$runs" "$dir/root/log" <<'PY'
import glob, http.client, os, re, signal, socket, subprocess, sys, time
program, runs, logs = sys.argv[1], int(sys.argv[2]), sys.argv[3]
token = "bench-start-token"
def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close(); return port
def ask(port, path):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    try:
        c.request("GET", path, headers={"Connection": "close"})
        return c.getresponse().read()
    finally:
        c.close()
def day_file():
    lines = []
    for f in glob.glob(os.path.join(logs, "*.txt")):
        lines += open(f, encoding="utf-8", errors="replace").read().splitlines()
    return lines
def stamp(line):  # hh:mm:ss-mmm in ms
    m = re.search(r" (\d\d):(\d\d):(\d\d)-(\d\d\d) ", line)
    return ((int(m[1]) * 60 + int(m[2])) * 60 + int(m[3])) * 1000 + int(m[4]) if m else None
def loads(lines):  # the loaders' own times, one tuple per load: objects, roles, users
    ms = [int(m[1]) for line in lines for m in [re.search(r" loaded \((\d+)ms\)", line)] if m]
    return [tuple(ms[i:i + 3]) for i in range(0, len(ms) - 2, 3)]
for run in range(1, runs + 1):
    for f in glob.glob(os.path.join(logs, "*.txt")): os.remove(f)
    port = free_port()
    t0 = time.monotonic()
    daemon = subprocess.Popen([program, "--port=%d" % port, "--instancetoken=" + token],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    first = login = None
    while login is None and time.monotonic() - t0 < 120:
        try:
            body = ask(port, "/OVAUTHENTICATE?User=admin&Password=admin-secret")
            now = time.monotonic()
            if first is None: first = now
            if body == b"True": login = now
        except OSError:
            time.sleep(0.002)
    # The same loads once more in the running daemon, on its next work pass.
    if login is not None:
        ask(port, "/OVREFRESH?AuthCode=" + token)
        deadline = time.monotonic() + 30
        while len(loads(day_file())) < 2 and time.monotonic() < deadline: time.sleep(0.05)
    daemon.send_signal(signal.SIGTERM)
    daemon.wait()
    if login is None: sys.exit("run %d: no login answered within 120 s" % run)
    lines = day_file()
    ready = [stamp(l) for l in lines if "waiting for some work" in l]
    done = loads(lines)
    print("run %d: first answer %.0f ms, first login True %.0f ms; day file: ready %d ms after its first line;"
          " objects, roles, users loaded in %s ms at start, %s ms on /OVREFRESH"
          % (run, (first - t0) * 1000, (login - t0) * 1000, ready[0] - stamp(lines[0]) if ready else -1,
             "/".join(map(str, done[0])) if done else "?", "/".join(map(str, done[1])) if len(done) > 1 else "?"),
          flush=True)
PY
}

measure sqlite
if [[ -n "${OV_TEST_PG:-}" ]]; then
  pg_database="ovstart_$$"
  psql "$OV_TEST_PG" -qc "CREATE DATABASE $pg_database" >/dev/null
  declare -A pg=()
  for kv in $OV_TEST_PG; do pg["${kv%%=*}"]="${kv#*=}"; done
  measure postgresql "Provider=PostgreSQL;Data Source=${pg[host]:-127.0.0.1};Port=${pg[port]:-5432};Initial Catalog=$pg_database;User ID=${pg[user]:-postgres};Password=${pg[password]:-};SSL Mode=disable"
fi
echo "== end, load $(cut -d' ' -f1-3 /proc/loadavg)"
