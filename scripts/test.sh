#!/usr/bin/env bash
# Builds everything and runs the whole test suite. Fails on any failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh"
cd "$root/build"
ctest --output-on-failure --timeout 300 -j"$(nproc)"
