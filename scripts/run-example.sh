#!/usr/bin/env bash
# Sets everything up, builds every deliverable and says what it built.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNERITH_TESTS=OFF >/dev/null
cmake --build "$build"
echo "Built:"
find "$build" -maxdepth 4 -type f -executable -not -path '*/CMakeFiles/*' -printf '  %P\n' | sort
