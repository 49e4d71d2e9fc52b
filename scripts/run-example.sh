#!/usr/bin/env bash
# Sets everything up, builds tmplforge, and runs it on the bundled example tree:
# the weather forecast dialog for a British English speaker (answered from the "en" locale file).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tmplforge

exec "$build/template-tool/tmplforge" execute \
  --templateDir examples/templates \
  --catId 'weather#forecast' \
  --locale en_GB \
  --params '{"city": "Paris", "condition": "sunny", "temperature": 21, "unit": "celsius"}' \
  --randomSeed 7
