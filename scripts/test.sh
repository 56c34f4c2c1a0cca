#!/usr/bin/env bash
# Builds everything, runs a short fuzzing pass over every parser of outside
# input, starts the services the tests need (a throwaway PostgreSQL, slapd and
# snmptrapd on loopback ports) and runs the whole test suite, then runs it
# again under the sanitizers. Fails on any failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# ccache hits across clones in other folders (debug paths stay relative).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
"$root/scripts/build.sh"
"$root/scripts/fuzz.sh"

# shellcheck source=pg-test-cluster.sh
. "$root/scripts/pg-test-cluster.sh"
# shellcheck source=slapd-test.sh
. "$root/scripts/slapd-test.sh"
# shellcheck source=snmptrapd-test.sh
. "$root/scripts/snmptrapd-test.sh"
trap 'pg_test_stop; slapd_test_stop; snmptrapd_test_stop' EXIT
pg_test_start
slapd_test_start
snmptrapd_test_start

cd "$root/build"
ctest --output-on-failure --timeout 300 -j"$(nproc)"

# The suite again under AddressSanitizer and UndefinedBehaviorSanitizer, and
# the threaded programs under ThreadSanitizer, against the same services; any
# sanitizer report fails the run.
"$root/scripts/test-sanitize.sh"
