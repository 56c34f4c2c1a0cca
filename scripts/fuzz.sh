#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each one for
# a short while (FUZZ_SECONDS, default 20), all at once. Fails when one finds a crash.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${FUZZ_SECONDS:-20}"
"$root/scripts/install-deps.sh"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DOV_BUILD_FUZZ=ON -DOV_BUILD_TESTS=OFF -DOV_BUILD_BENCH=OFF -DOV_WERROR=OFF >/dev/null
cmake --build "$root/build-fuzz" -j"$(nproc)"

work="$(mktemp -d /tmp/ovkelsrv-fuzz.XXXXXX)"
trap 'rm -rf "$work"' EXIT
pids=()
names=()
for bin in "$root"/build-fuzz/fuzz/*_fuzz; do
  name="$(basename "$bin")"
  mkdir -p "$work/$name"
  # Seeds, where a target has them, start it at well-formed input.
  seeds=()
  if [ -d "$root/fuzz/corpus/$name" ]; then seeds=("$root/fuzz/corpus/$name"); fi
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
