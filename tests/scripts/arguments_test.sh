#!/usr/bin/env bash
# Every script a user runs (the executable files of scripts/ and bench/, and
# .ci/run) prints its usage for --help and refuses an argument it does not
# know, in any position, with exit code 2, in both cases before it installs,
# builds or starts anything; build.sh hands -D<option>=<value> on to CMake's
# configure step.
# The commands that install, build or start something are replaced by stubs
# that note their call, and the build folders point into a temporary folder
# that must stay empty. Needs no root; exit 1 on the first failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/ovkelsrv-arguments.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/build-area"
for tool in apt apt-get sudo dpkg-query cmake ctest ninja make cc c++ gcc g++ clang clang++ ccache curl wrk \
  nginx python3 mktemp runuser initdb pg_ctl slapd ldapadd ldapsearch snmptrapd psql; do
  # dpkg-query answers "installed", so that install-deps.sh has nothing to do.
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n[ "%s" != dpkg-query ] || printf "install ok installed"\n' \
    "$tool" "$work" "$tool" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
export PATH="$work/bin:$PATH" OV_BUILD_DIR="$work/build-area/build" OV_JOBS=1

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# run <script> <arguments...>: sets status, out and err; fails when any stub
# was called or anything appeared in the build area.
run() {
  local script="$1" name="${1#"$root"/}"
  shift
  : >"$work/calls"
  status=0
  "$script" "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
  out="$(cat "$work/out")"
  err="$(cat "$work/err")"
  if [ -s "$work/calls" ]; then fail "$name $*: ran $(tr '\n' ';' <"$work/calls")"; fi
  if [ -n "$(ls -A "$work/build-area")" ]; then
    fail "$name $*: made $(ls -A "$work/build-area" | tr '\n' ' ')"
    rm -rf "${work:?}/build-area/"*
  fi
}

scripts=()
for f in "$root"/scripts/* "$root"/bench/*.sh "$root"/.ci/run; do
  if [ -f "$f" ] && [ -x "$f" ]; then scripts+=("$f"); fi
done
[ "${#scripts[@]}" -ge 13 ] || fail "only ${#scripts[@]} scripts found"

for script in "${scripts[@]}"; do
  name="${script#"$root"/}"
  run "$script" --help
  [ "$status" -eq 0 ] || fail "$name --help: exit $status ($err)"
  [ -n "$out" ] || fail "$name --help: no usage on standard output"
  run "$script" --bogus
  [ "$status" -eq 2 ] || fail "$name --bogus: exit $status, expected 2"
  [[ "$err" == *--bogus* ]] || fail "$name --bogus: the message does not name the argument: $err"
  # Not only the first argument is looked at.
  run "$script" "" --bogus
  [ "$status" -eq 2 ] || fail "$name '' --bogus: exit $status, expected 2"
done

# Scripts that take arguments refuse those they would otherwise misread.
while IFS='|' read -r script args; do
  read -ra argv <<<"$args"
  run "$root/$script" "${argv[@]}"
  [ "$status" -eq 2 ] || fail "$script $args: exit $status, expected 2"
done <<'CASES'
scripts/build.sh|-DOV_PCH
scripts/build.sh|-DOV_PCH=OFF --fresh
scripts/build.sh|OV_PCH=OFF
scripts/test-ticks.sh|-R
scripts/test-ticks.sh|-R Session extra
scripts/test-sanitize.sh|--output-junit x.xml
scripts/run.sh|--port=4410 --bogus
scripts/install-deps.sh|--run --no-such-option
scripts/install-deps.sh|--run run
scripts/install-deps.sh|--help --bogus
scripts/tick-offset.sh|boot wrap
scripts/check-thread-safety.sh|one two
bench/soak.sh|ten
CASES

# The sourced helpers are no programs of their own.
for helper in scripts/common.sh scripts/pg-test-cluster.sh scripts/slapd-test.sh scripts/snmptrapd-test.sh \
  bench/lib-nginx.sh; do
  [ ! -x "$root/$helper" ] || fail "$helper is executable, but is only sourced"
done

# build.sh hands its -D options to the configure step, after its own.
: >"$work/calls"
"$root/scripts/build.sh" -DOV_PCH=OFF -DOV_BUILD_FUZZ:BOOL=OFF >/dev/null 2>&1 || fail "build.sh -D...: exit $?"
configure="$(grep -m1 '^cmake -S' "$work/calls" || true)"
[[ "$configure" == *" -DOV_PCH=OFF -DOV_BUILD_FUZZ:BOOL=OFF" ]] || fail "build.sh configured with: $configure"
rm -rf "${work:?}/build-area/"*

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "${#scripts[@]} scripts checked"
