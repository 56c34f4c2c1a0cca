#!/usr/bin/env bash
# Throwaway OpenLDAP server for the tests, on a free loopback port, with its
# own configuration and databases in a temporary folder (nothing of the
# system's configuration is read or touched). Source this file, then:
# slapd_test_start (exports OV_TEST_LDAP) and slapd_test_stop (also run from
# the caller's EXIT trap).
#
# OV_TEST_LDAP is a ";"-separated list of key=value (the value runs to the
# next ";"): uri, host, port, user and password (the read-only service
# account), admin and adminpassword (may write in every suffix), bulkbase
# (an empty suffix where a test may add entries of its own). The suffixes
# DC=alpha,DC=test and DC=beta,DC=example hold scripts/slapd-test.ldif.
#
# Like a domain controller, a search without the paged-results control
# returns at most 1,000 entries; paged searches have no total limit. With
# SLAPD_TEST_TLS_CERT and SLAPD_TEST_TLS_KEY (PEM files, the key without a
# password) it speaks TLS after StartTLS.

slapd_test_free_port() {
  local port
  # Below the ephemeral range, so that client sockets in TIME-WAIT never hold it.
  for port in $(seq 23890 24090); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return 0; fi
  done
  return 1
}

slapd_test_start() {
  local here port dir suffix name admin_hash
  here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
  command -v slapd >/dev/null || [ -x /usr/sbin/slapd ] || { echo "slapd not installed" >&2; return 1; }
  command -v ldapadd >/dev/null || { echo "ldapadd (ldap-utils) not installed" >&2; return 1; }
  port="$(slapd_test_free_port)" || { echo "no free loopback port for slapd" >&2; return 1; }
  dir="$(mktemp -d /tmp/ovkelsrv-slapd.XXXXXX)"
  SLAPD_TEST_DIR="$dir"
  admin_hash='{SSHA}rT6A27YJUzXxp/KjXEqlJ7EAuya62qi+'  # Admin-pw1
  {
    echo "include /etc/ldap/schema/core.schema"
    echo "include /etc/ldap/schema/cosine.schema"
    echo "include /etc/ldap/schema/inetorgperson.schema"
    echo "include $here/slapd-test.schema"
    echo "pidfile $dir/slapd.pid"
    echo "argsfile $dir/slapd.args"
    if [ -n "${SLAPD_TEST_TLS_CERT:-}" ]; then
      echo "TLSCertificateFile $SLAPD_TEST_TLS_CERT"
      echo "TLSCertificateKeyFile $SLAPD_TEST_TLS_KEY"
    fi
    echo "modulepath /usr/lib/ldap"
    echo "moduleload back_mdb"
    echo "moduleload memberof"
    echo "sizelimit size.soft=1000 size.hard=1000 size.prtotal=unlimited"
    echo "access to attrs=userPassword"
    echo "  by dn.exact=\"CN=admin,DC=alpha,DC=test\" write by anonymous auth by self read by * none"
    echo "access to * by dn.exact=\"CN=admin,DC=alpha,DC=test\" write by users read by * none"
    for suffix in "DC=alpha,DC=test" "DC=beta,DC=example" "DC=bulk,DC=test"; do
      name="${suffix%%,*}"; name="${name#DC=}"
      mkdir -p "$dir/$name"
      echo "database mdb"
      echo "suffix \"$suffix\""
      echo "rootdn \"CN=admin,$suffix\""
      if [ "$name" = alpha ]; then echo "rootpw $admin_hash"; fi
      echo "directory $dir/$name"
      echo "maxsize 1073741824"
      echo "dbnosync"
      echo "index objectClass eq"
      echo "index sAMAccountName,userPrincipalName,memberOf eq"
      echo "overlay memberof"
      echo "memberof-group-oc group"
      echo "memberof-member-ad member"
      echo "memberof-memberof-ad memberOf"
      echo "memberof-refint true"
    done
  } >"$dir/slapd.conf"
  /usr/sbin/slapd -f "$dir/slapd.conf" -h "ldap://127.0.0.1:$port/" >"$dir/slapd.log" 2>&1 \
    || { cat "$dir/slapd.log" >&2; return 1; }
  local i
  # Answering, and its process id written: slapd's child writes it after the
  # parent has returned, late on a busy machine.
  for i in $(seq 1 100); do
    if [ -s "$dir/slapd.pid" ] &&
      ldapsearch -x -H "ldap://127.0.0.1:$port/" -s base -b "" namingContexts >/dev/null 2>&1; then break; fi
    sleep 0.1
  done
  ldapadd -x -H "ldap://127.0.0.1:$port/" -D "CN=admin,DC=alpha,DC=test" -w Admin-pw1 \
    -f "$here/slapd-test.ldif" >"$dir/fixture.log" 2>&1 \
    || { cat "$dir/fixture.log" >&2; slapd_test_stop; return 1; }
  export OV_TEST_LDAP="uri=ldap://127.0.0.1:$port/;host=127.0.0.1;port=$port;user=CN=svc-reader,OU=Service,DC=alpha,DC=test;password=Reader-pw1;admin=CN=admin,DC=alpha,DC=test;adminpassword=Admin-pw1;bulkbase=DC=bulk,DC=test"
  echo "test slapd on 127.0.0.1:$port" >&2
}

slapd_test_stop() {
  local pid i
  if [ -n "${SLAPD_TEST_DIR:-}" ] && [ -d "$SLAPD_TEST_DIR" ]; then
    if [ -f "$SLAPD_TEST_DIR/slapd.pid" ]; then
      pid="$(cat "$SLAPD_TEST_DIR/slapd.pid")"
      kill "$pid" 2>/dev/null || true
      for i in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
    rm -rf "$SLAPD_TEST_DIR"
  fi
  SLAPD_TEST_DIR=""
}
