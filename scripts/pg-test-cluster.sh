#!/usr/bin/env bash
# Throwaway PostgreSQL cluster for the tests, on a free loopback port.
# Source this file, then: pg_test_start (exports OV_TEST_PG, a libpq keyword
# string) and pg_test_stop (also run from the caller's EXIT trap).

pg_test_bin() {
  local d
  for d in /usr/lib/postgresql/*/bin; do
    if [ -x "$d/pg_ctl" ]; then echo "$d"; return 0; fi
  done
  return 1
}

# Ports below the ephemeral range, so that no client socket holds one; a port
# another server took meanwhile is skipped by the start's retry.
pg_test_free_port() {
  local port
  for port in $(seq "${1:-25432}" 25632); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return 0; fi
  done
  return 1
}

# Runs a command as the cluster's owner: postgres when we are root (initdb
# refuses root), else ourselves.
pg_test_as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

pg_test_start() {
  local bin port attempt
  bin="$(pg_test_bin)" || { echo "PostgreSQL server binaries not found" >&2; return 1; }
  PG_TEST_BIN="$bin"
  PG_TEST_DIR="$(mktemp -d /tmp/ovkelsrv-pg.XXXXXX)"
  if [ "$(id -u)" -eq 0 ]; then chown postgres: "$PG_TEST_DIR"; fi
  # Nothing of a throwaway cluster is flushed to disk (-N here, fsync=off below).
  pg_test_as_owner "$bin/initdb" -N -D "$PG_TEST_DIR/data" -E UTF8 --locale=C.UTF-8 -A trust -U postgres >"$PG_TEST_DIR/initdb.log" 2>&1 \
    || { cat "$PG_TEST_DIR/initdb.log" >&2; return 1; }
  port=25431
  for attempt in 1 2 3 4 5; do
    port="$(pg_test_free_port $((port + 1)))" || { echo "no free loopback port for PostgreSQL" >&2; return 1; }
    if pg_test_as_owner "$bin/pg_ctl" -D "$PG_TEST_DIR/data" -l "$PG_TEST_DIR/server.log" -w -t 60 \
      -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$PG_TEST_DIR -c fsync=off -c max_connections=200" \
      start >/dev/null; then
      export OV_TEST_PG="host=127.0.0.1 port=$port user=postgres dbname=postgres"
      echo "test PostgreSQL on 127.0.0.1:$port" >&2
      return 0
    fi
  done
  cat "$PG_TEST_DIR/server.log" >&2
  return 1
}

pg_test_stop() {
  if [ -n "${PG_TEST_DIR:-}" ] && [ -d "$PG_TEST_DIR/data" ]; then
    pg_test_as_owner "${PG_TEST_BIN:-$(pg_test_bin)}/pg_ctl" -D "$PG_TEST_DIR/data" -m immediate stop >/dev/null 2>&1 || true
    rm -rf "$PG_TEST_DIR"
  fi
  PG_TEST_DIR=""
}
