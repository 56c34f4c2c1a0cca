#!/usr/bin/env bash
# Throwaway snmptrapd for the tests, on a free loopback UDP port with its own
# configuration folder. Source this file, then: snmptrapd_test_start (exports
# OV_TEST_SNMPTRAPD as "host=127.0.0.1 port=<n> log=<file>": every trap it
# receives is appended to the log file, numeric identifiers, one trap a line)
# and snmptrapd_test_stop (also run from the caller's EXIT trap).

snmptrapd_test_free_port() {
  # A UDP port nobody is bound to: python is not needed, ss lists bound sockets.
  local port
  for port in $(seq 16200 16400); do
    if ! ss -Hlun "sport = :$port" 2>/dev/null | grep -q .; then echo "$port"; return 0; fi
  done
  return 1
}

snmptrapd_test_start() {
  local bin port i
  bin="$(command -v snmptrapd || echo /usr/sbin/snmptrapd)"
  [ -x "$bin" ] || { echo "snmptrapd not found (scripts/install-deps.sh installs it)" >&2; return 1; }
  port="$(snmptrapd_test_free_port)" || { echo "no free loopback UDP port for snmptrapd" >&2; return 1; }
  SNMPTRAPD_TEST_DIR="$(mktemp -d /tmp/ovkelsrv-snmptrapd.XXXXXX)"
  cat >"$SNMPTRAPD_TEST_DIR/snmptrapd.conf" <<CONF
disableAuthorization yes
doNotRetainNotificationLogs yes
format1 TRAP %N|%w|%q|%V~%v\n
format2 TRAP %N|%w|%q|%V~%v\n
CONF
  SNMP_PERSISTENT_DIR="$SNMPTRAPD_TEST_DIR" SNMPCONFPATH="$SNMPTRAPD_TEST_DIR" MIBS="" MIBDIRS="$SNMPTRAPD_TEST_DIR" \
    "$bin" -f -C -c "$SNMPTRAPD_TEST_DIR/snmptrapd.conf" -On -Lf "$SNMPTRAPD_TEST_DIR/traps.log" \
    -p "$SNMPTRAPD_TEST_DIR/snmptrapd.pid" "udp:127.0.0.1:$port" >"$SNMPTRAPD_TEST_DIR/stdout.log" 2>&1 &
  SNMPTRAPD_TEST_PID=$!
  for i in $(seq 1 100); do
    if ss -Hlun "sport = :$port" 2>/dev/null | grep -q .; then break; fi
    if ! kill -0 "$SNMPTRAPD_TEST_PID" 2>/dev/null; then cat "$SNMPTRAPD_TEST_DIR/stdout.log" >&2; return 1; fi
    sleep 0.05
  done
  export OV_TEST_SNMPTRAPD="host=127.0.0.1 port=$port log=$SNMPTRAPD_TEST_DIR/traps.log"
  echo "test snmptrapd on 127.0.0.1:$port" >&2
}

snmptrapd_test_stop() {
  if [ -n "${SNMPTRAPD_TEST_PID:-}" ]; then
    kill "$SNMPTRAPD_TEST_PID" 2>/dev/null || true
    wait "$SNMPTRAPD_TEST_PID" 2>/dev/null || true
  fi
  if [ -n "${SNMPTRAPD_TEST_DIR:-}" ]; then rm -rf "$SNMPTRAPD_TEST_DIR"; fi
  SNMPTRAPD_TEST_PID=""
  SNMPTRAPD_TEST_DIR=""
}
