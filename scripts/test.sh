#!/usr/bin/env bash
# Sets everything up, builds every deliverable and test with AddressSanitizer,
# UndefinedBehaviorSanitizer and warnings as errors, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
build=build/ci
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNERITH_SANITIZE=ON -DNERITH_WERROR=ON
cmake --build "$build"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Every test program runs its tests in a random order; a failure prints the seed to repeat it
# with (GTEST_RANDOM_SEED=<seed>).
export GTEST_SHUFFLE=1
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
