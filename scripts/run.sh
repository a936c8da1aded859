#!/usr/bin/env bash
# Installs what is needed, builds the optimised program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLV_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)"
source scripts/waitpolicy.sh
exec "$build/app/tvklumarin" "$@"
