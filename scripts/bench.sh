#!/usr/bin/env bash
# Builds the optimised benchmarks and runs the one named (or all of them).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLV_BUILD_TESTS=OFF -DTOLV_BUILD_BENCH=ON
cmake --build "$build" -j "$(nproc)"
source scripts/waitpolicy.sh
for b in "$build"/bench/bench_*; do
  if [ $# -eq 0 ] || [[ "$(basename "$b")" == *"$1"* ]]; then
    "$b" "${@:2}"
  fi
done
