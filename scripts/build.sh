#!/usr/bin/env bash
# Installs the dependencies and builds everything into build/ (Release unless
# CMAKE_BUILD_TYPE says otherwise). Extra arguments go to the CMake configure step.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-Release}" "$@"
cmake --build "$root/build" -j"$(nproc)"
