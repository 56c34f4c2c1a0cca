#!/usr/bin/env bash
# The HTTP server adapter beside nginx under two abuses of its connections:
# every slot taken by request heads that never end, from five addresses,
# while new clients with whole requests arrive; and clients that ask for a
# large file and never read it.
# Builds nothing: build the server first
#   cmake --build build --target ovHttpServer_bench_server
# Usage: bench/heads_and_files_vs_nginx.sh [build-dir]
#   (env: SLOTS=19000 CLIENTS=20 FILE_MB=64 READERS=60 DOWNLOADS=5)
# Prints, per side: how long the stalled heads took to fill the slots, how
# long each new client waited for its answer (or that it got none within
# 15 s), the servers' resident memory while the non-readers wait, and the
# rate of whole downloads of the file.
set -euo pipefail
# shellcheck source=../scripts/common.sh
. "$(dirname "$0")/../scripts/common.sh"
ov_folder_argument "$0" "$@"

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
server_bin="$build/bench/ovHttpServer_bench_server"
slots="${SLOTS:-19000}"
clients="${CLIENTS:-20}"
file_mb="${FILE_MB:-64}"
readers="${READERS:-60}"
downloads="${DOWNLOADS:-5}"

# shellcheck source=bench/lib-nginx.sh
source "$root/bench/lib-nginx.sh"
need_tools nginx python3
need_built "$server_bin" ovHttpServer_bench_server
hard="$(ulimit -Hn)"
((hard >= slots + 300)) || { echo "the hard limit of open files ($hard) is below SLOTS + 300" >&2; exit 1; }
ulimit -n "$hard"

bench_workspace ov-heads-bench

mkdir -p "$work/files"
head -c "$((file_mb * 1024 * 1024))" /dev/urandom >"$work/files/big.bin"
chmod a+rX "$work" "$work/files" "$work/files/big.bin"  # nginx's workers may run as nobody

# Ours: 4 reactors, the slots capped, the files from $work/files.
"$server_bin" --threads 4 --max-connections "$slots" --files "$work/files" >"$work/ours.port" &
ours_pid=$!
pids+=("$ours_pid")
for _ in $(seq 100); do [[ -s "$work/ours.port" ]] && break; sleep 0.05; done
ours_port="$(cat "$work/ours.port")"
wait_port "$ours_port"

# nginx: one worker holding as many connections (the listener takes one of
# them), the head deadline of ours (client_header_timeout 10 s), sendfile.
start_nginx 1 13 "$((slots + 1))" "sendfile on; client_header_timeout 10s; send_timeout 30s;" \
  "location /files/ { alias $work/files/; default_type application/octet-stream; }"
nginx_pid="${pids[-1]}"
for _ in $(seq 100); do
  nginx_worker="$(ps -o pid= --ppid "$nginx_pid" | tr -d ' ')"
  [[ -n $nginx_worker ]] && break
  sleep 0.05
done
nginx_pids="$nginx_pid $nginx_worker"

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores, $slots slots, file $file_mb MiB"

# The load of both parts, one program:
#   heads <port> <pids>: fills every slot with stalled heads from
#     127.0.0.2-6, then times new clients from 127.0.0.1 one after the other;
#   files <port> <pids>: READERS clients ask for the file and never read; the
#     servers' resident memory growth once every one of them has bytes
#     waiting, then the rate of DOWNLOADS whole downloads.
cat >"$work/load.py" <<'PY'
import fcntl, os, resource, select, socket, struct, sys, termios, time
mode, port, pids = sys.argv[1], int(sys.argv[2]), [int(p) for p in sys.argv[3].split()]
slots, clients, readers, downloads = (int(v) for v in sys.argv[4:8])
resource.setrlimit(resource.RLIMIT_NOFILE, resource.getrlimit(resource.RLIMIT_NOFILE)[1:] * 2)

def held():
    return sum(len(os.listdir("/proc/%d/fd" % p)) for p in pids if os.path.exists("/proc/%d" % p))

def rss():
    total = 0
    for p in pids:
        for line in open("/proc/%d/status" % p):
            if line.startswith("VmRSS:"):
                total += int(line.split()[1])
    return total

def connect(i, first):
    s = socket.socket()
    s.bind(("127.0.0.%d" % (2 + i % 5), 0))
    s.connect(("127.0.0.1", port))
    s.sendall(first)
    return s

def ms(v):
    return "%.1f ms" % (v * 1000) if v is not None else "-"

if mode == "heads":
    head = b"GET / HTTP/1.1\r\nHost: x\r\n"  # never ends
    base = held()
    start = time.monotonic()
    stalled = [connect(i, head) for i in range(slots)]
    for _ in range(5):
        # Until the server has taken them all, or takes no more for half a second.
        last, still = held(), time.monotonic()
        while last < base + slots and time.monotonic() - still < 0.5 and time.monotonic() - start < 30:
            time.sleep(0.01)
            if held() != last:
                last, still = held(), time.monotonic()
        # A server may drop a connection it took before its bytes came (nginx
        # does when it runs out): such ones are stalled anew.
        index = {s.fileno(): i for i, s in enumerate(stalled)}
        watch = select.poll()
        for fd in index:
            watch.register(fd, select.POLLIN)
        closed = [index[fd] for fd, _ in watch.poll(0)]
        if not closed:
            break
        for i in closed:
            stalled[i].close()
            stalled[i] = connect(i, head)
    filled, taken = time.monotonic() - start, held() - base
    waits, lost = [], 0
    for _ in range(clients):
        t = time.monotonic()
        c = socket.socket()
        c.settimeout(15)
        try:
            c.connect(("127.0.0.1", port))
            c.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
            data = b""
            while True:
                d = c.recv(4096)
                if not d:
                    break
                data += d
            if data.startswith(b"HTTP/1.1 200"):
                waits.append(time.monotonic() - t)
            else:
                lost += 1
        except OSError:
            lost += 1
        c.close()
    first = waits[0] if waits else None
    waits.sort()
    print("%d connections held after %.2f s; %d of %d new clients answered, first after %s, p50 %s, max %s; "
          "%d without an answer within 15 s"
          % (taken, filled, len(waits), clients, ms(first), ms(waits[len(waits) // 2] if waits else None),
             ms(waits[-1] if waits else None), lost))
else:
    request = b"GET /files/big.bin HTTP/1.1\r\nHost: x\r\n\r\n"
    pending = lambda s: struct.unpack("i", fcntl.ioctl(s.fileno(), termios.FIONREAD, b"\0\0\0\0"))[0]
    before = rss()
    deaf = [connect(i, request) for i in range(readers)]
    start = time.monotonic()
    while not all(pending(s) > 0 for s in deaf) and time.monotonic() - start < 20:
        time.sleep(0.01)
    time.sleep(1)  # what a server holds shows within a second of sending
    grown = rss() - before
    for s in deaf:
        s.close()
    time.sleep(1)
    size, t = 0, time.monotonic()
    buf = bytearray(1 << 20)
    for _ in range(downloads):
        c = socket.create_connection(("127.0.0.1", port))
        c.sendall(request)
        while True:
            n = c.recv_into(buf)
            if not n:
                break
            size += n
        c.close()
    print("%d non-readers: resident memory +%d KiB (%.1f KiB each); %d downloads at %.0f MiB/s"
          % (readers, grown, grown / readers, downloads, size / (time.monotonic() - t) / 1048576))
PY
load() { python3 "$work/load.py" "$1" "$2" "$3" "$slots" "$clients" "$readers" "$downloads"; }

for side in ours nginx; do
  case $side in
    ours) port=$ours_port watch=$ours_pid ;;
    nginx) port=$nginx_port watch=$nginx_pids ;;
  esac
  echo "$side, heads: $(load heads "$port" "$watch")"
  sleep 2  # the stalled connections are let go
  echo "$side, files: $(load files "$port" "$watch")"
  sleep 1
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
