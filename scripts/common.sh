#!/usr/bin/env bash
# Sourced by the build and test scripts: where to build, how many jobs, the
# compiler cache and the configure step they share.
#   OV_BUILD_DIR  the Release build (default build/); the sanitizer builds lie
#                 beside it as <dir>-asan and <dir>-tsan
#   OV_JOBS       parallel compile jobs (default: the processors this process
#                 may use); the tests run one more at a time, since many of
#                 them spend their time waiting on a daemon or a time-out

ov_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ov_build="${OV_BUILD_DIR:-$ov_root/build}"
ov_asan_build="$ov_build-asan"
ov_tsan_build="$ov_build-tsan"
ov_jobs="${OV_JOBS:-$(nproc)}"
ov_test_jobs=$((ov_jobs + 1))
# ccache hits across clones in other folders (debug paths stay relative), and
# on units built on a precompiled header.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ov_root}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros}"

# ov_configure <build dir> [cmake arguments]: Ninja, ccache when installed,
# Release unless CMAKE_BUILD_TYPE or the arguments say otherwise.
ov_configure() {
  local dir="$1"
  shift
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$ov_root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-Release}" "${launcher[@]}" "$@"
}

# ov_usage <script>: prints the script's opening comment, its usage.
ov_usage() { sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$1"; }
# ov_no_arguments <script> "$@": for scripts that take no argument but --help.
# Every argument is looked at: an empty first one must not let the rest pass.
ov_no_arguments() {
  local script="$1" arg
  shift
  for arg in "$@"; do
    case "$arg" in
      -h | --help) ;;
      *) echo "$(basename "$script"): unknown argument $arg" >&2; ov_usage "$script" >&2; exit 2 ;;
    esac
  done
  if [ $# -gt 0 ]; then ov_usage "$script"; exit 0; fi
}

# ov_ctest_arguments <script> "$@": for scripts whose arguments go to ctest,
# which ignores what it does not know; only these select or show tests:
# -R, -E, -L, -LE <regex>, -I <range>, --repeat <mode:n>, --timeout <s>,
# -j <n>, -V, -VV, --stop-on-failure, --schedule-random, --rerun-failed.
ov_ctest_arguments() {
  local script="$1"
  shift
  case "${1:-}" in -h | --help) ov_usage "$script"; exit 0 ;; esac
  while [ $# -gt 0 ]; do
    case "$1" in
      -R | -E | -L | -LE | -I | -j | --repeat | --timeout | --tests-regex | --exclude-regex | --label-regex | \
        --label-exclude | --tests-information | --parallel)
        [ $# -ge 2 ] || { echo "$(basename "$script"): $1 needs a value" >&2; exit 2; }
        shift 2 ;;
      -j[0-9]* | -V | -VV | --verbose | --extra-verbose | --stop-on-failure | --schedule-random | --rerun-failed) shift ;;
      *) echo "$(basename "$script"): unknown argument $1" >&2; ov_usage "$script" >&2; exit 2 ;;
    esac
  done
}

# ov_folder_argument <script> "$@": for scripts whose one argument is an
# optional build folder.
ov_folder_argument() {
  local script="$1"
  shift
  case "${1:-}" in
    -h | --help) ov_usage "$script"; exit 0 ;;
    -*) echo "$(basename "$script"): unknown argument $1" >&2; exit 2 ;;
  esac
  [ $# -le 1 ] || { echo "$(basename "$script"): one argument at most, the build folder" >&2; exit 2; }
}

# The sanitizer builds: optimised a little (enough for the sanitizers' speed)
# and with line tables only, which is all their reports need.
ov_sanitizer_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DOV_BUILD_BENCH=OFF)
# One clang build serves the fuzz targets and the suite under AddressSanitizer
# and UndefinedBehaviorSanitizer: the libraries carry the fuzzers' coverage
# instrumentation, which the tests do not mind. Warnings are the GCC build's job.
ov_configure_asan() {
  ov_configure "$ov_asan_build" "${ov_sanitizer_flags[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DOV_SANITIZE=ON -DOV_BUILD_FUZZ=ON -DOV_WERROR=OFF "$@" >/dev/null
}
ov_configure_tsan() { ov_configure "$ov_tsan_build" "${ov_sanitizer_flags[@]}" -DOV_TSAN=ON "$@" >/dev/null; }

# ov_on_exit <command>: run when the script ends, after the ones registered before.
ov_exit_actions=()
ov_on_exit() {
  ov_exit_actions+=("$1")
  trap 'for ov_action in "${ov_exit_actions[@]}"; do eval "$ov_action"; done' EXIT
}

# The tests' services: a throwaway PostgreSQL, slapd and snmptrapd on loopback
# ports, unless the caller started them (OV_TEST_PG set). They stop when the
# calling script ends.
ov_start_services() {
  [ -z "${OV_TEST_PG:-}" ] || return 0
  # shellcheck source=pg-test-cluster.sh
  . "$ov_root/scripts/pg-test-cluster.sh"
  # shellcheck source=slapd-test.sh
  . "$ov_root/scripts/slapd-test.sh"
  # shellcheck source=snmptrapd-test.sh
  . "$ov_root/scripts/snmptrapd-test.sh"
  ov_on_exit "pg_test_stop; slapd_test_stop; snmptrapd_test_stop"
  pg_test_start
  slapd_test_start
  snmptrapd_test_start
}

# ov_ctest <build dir> <tick count> [ctest arguments]: the suite of that build
# with the tick count as on a machine up for a minute ("boot"), a minute before
# the count wraps ("wrap") or as it is ("real"); see scripts/tick-offset.sh.
ov_ctest() {
  local dir="$1" ticks="$2" offset=""
  shift 2
  if [ "$ticks" != real ]; then offset="$("$ov_root/scripts/tick-offset.sh" "$ticks")"; fi
  echo "== ctest in $dir, tick count: $ticks" >&2
  (cd "$dir" && OVKELSRV_TICK_OFFSET="$offset" ctest --output-on-failure --timeout 600 -j"$ov_test_jobs" "$@")
}
