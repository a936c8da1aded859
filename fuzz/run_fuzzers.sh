#!/bin/bash
# Builds the libFuzzer targets in build/fuzz and runs each for SECONDS (default 300), two at
# a time, seeded with the shared test data. Usage: fuzz/run_fuzzers.sh [seconds]
set -e
SECONDS_EACH=${1:-300}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DATA=${TOLV_SHARED_DATA_DIR:-$ROOT/../shared/data}
OUT=$ROOT/build/fuzz
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOLV_BUILD_FUZZ=ON -DTOLV_BUILD_TESTS=OFF > /dev/null
cmake --build "$OUT" -j4 --target fuzz_scanreaders
cd "$OUT"
for e in e57 ptx pts xyz ply las; do
    mkdir -p "corpus_$e" "seeds_$e"
    if [ -d "$DATA" ]; then find "$DATA" -iname "*.$e" -size -3M -exec cp {} "seeds_$e/" \; ; fi
done
run() {
    ./fuzz/fuzz_$1 -max_total_time=$SECONDS_EACH -max_len=$2 -rss_limit_mb=2048 \
        -print_final_stats=1 "corpus_$1" "seeds_$1" > "log_$1.txt" 2>&1
    echo "$1: exit $? $(grep -E '^Done' "log_$1.txt")"
}
(run e57 200000; run ptx 65536; run las 65536) &
(run ply 65536; run pts 65536; run xyz 65536) &
wait
