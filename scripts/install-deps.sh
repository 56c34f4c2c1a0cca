#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks need.
# Idempotent: packages already present are left alone; apt lists are refreshed only when needed.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libicu-dev zlib1g-dev libssl-dev
  libboost-dev libpugixml-dev libpcre2-dev libstemmer-dev libzip-dev
  nlohmann-json3-dev libsqlite3-dev libpq-dev
  libldap-dev libsnmp-dev uuid-dev
  postgresql slapd ldap-utils snmptrapd snmp
  wrk nginx-light ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
if ! $SUDO apt-get install -y --no-install-recommends "${missing[@]}"; then
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
