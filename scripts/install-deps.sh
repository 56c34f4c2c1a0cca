#!/usr/bin/env bash
# Installs the Debian packages the project needs (as root, or through sudo):
#   scripts/install-deps.sh          everything: the build, the tests, the
#                                    sanitizer and fuzzing builds, the benchmarks
#   scripts/install-deps.sh --run    only what building and trying the daemon needs
# Idempotent: packages already present are left alone; apt lists are refreshed only when needed.
set -euo pipefail
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"

RUN_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache curl
  libicu-dev zlib1g-dev libssl-dev
  libboost-dev libpugixml-dev libpcre2-dev libstemmer-dev libzip-dev
  nlohmann-json3-dev libsqlite3-dev libpq-dev
  libldap-dev libsnmp-dev uuid-dev
)
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  postgresql slapd ldap-utils snmptrapd snmp iproute2 acl
  clang libclang-rt-14-dev
  wrk nginx-light python3
)

# Every argument is checked before anything is installed.
packages=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}")
help=0
for arg in "$@"; do
  case "$arg" in
    --run) packages=("${RUN_PACKAGES[@]}") ;;
    -h | --help) help=1 ;;
    *) echo "install-deps.sh: unknown argument $arg" >&2; ov_usage "$0" >&2; exit 2 ;;
  esac
done
if [ "$help" -eq 1 ]; then ov_usage "$0"; exit 0; fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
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
