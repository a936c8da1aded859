#!/usr/bin/env bash
# Installs what is needed, builds the sanitized test build and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=build/test
jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# Fresh clones in other folders still hit the cache.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLV_SANITIZE=ON -DTOLV_BUILD_TESTS=ON -DTOLV_BUILD_BENCH=ON
cmake --build "$build" -j "$jobs"

# Leaks fail a test; scripts/lsan.supp names the third-party libraries that keep memory
# for the life of the process by design.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
# Tests that open a render window need an X server; everything else ignores it.
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 900
