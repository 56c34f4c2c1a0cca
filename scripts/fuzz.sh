#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*_fuzz.cpp) in the AddressSanitizer build
# (<build dir>-asan, clang, shared with scripts/test-sanitize.sh) and runs each
# one for FUZZ_SECONDS (default 20), all at once, from its seeds in
# fuzz/corpus/<target>/ where it has them. Fails when one finds a crash.
set -euo pipefail
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
ov_no_arguments "$0" "$@"
seconds="${FUZZ_SECONDS:-20}"
"$ov_root/scripts/install-deps.sh"
ov_configure_asan
cmake --build "$ov_asan_build" -j"$ov_jobs" --target ov_fuzz_targets

work="$(mktemp -d /tmp/ovkelsrv-fuzz.XXXXXX)"
trap 'rm -rf "$work"' EXIT
pids=()
names=()
for bin in "$ov_asan_build"/fuzz/*_fuzz; do
  name="$(basename "$bin")"
  mkdir -p "$work/$name"
  # Seeds, where a target has them, start it at well-formed input.
  seeds=()
  if [ -d "$ov_root/fuzz/corpus/$name" ]; then seeds=("$ov_root/fuzz/corpus/$name"); fi
  (cd "$work/$name" && "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=1 "$work/$name" "${seeds[@]}" >"$work/$name.log" 2>&1) &
  pids+=("$!")
  names+=("$name")
done
failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${names[$i]}: ok ($(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/${names[$i]}.log" | tail -1 || true))"
  else
    echo "fuzz ${names[$i]}: FAILED" >&2
    tail -n 40 "$work/${names[$i]}.log" >&2
    failed=1
  fi
done
exit "$failed"
