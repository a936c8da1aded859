#!/bin/bash
# Builds the libFuzzer targets in build/fuzz and runs each for SECONDS (default 300), two at
# a time, seeded with the shared test data. Usage: fuzz/run_fuzzers.sh [seconds]
# JOBS sets the build's parallel jobs (default: every core).
set -e
SECONDS_EACH=${1:-300}
JOBS=${JOBS:-$(nproc)}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DATA=${TOLV_SHARED_DATA_DIR:-$ROOT/../shared/data}
OUT=$ROOT/build/fuzz
# Seeds up to this size (bytes) are used; -max_len of each target covers its largest seed.
SEED_LIMIT=$((4 * 1024 * 1024))
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOLV_BUILD_FUZZ=ON -DTOLV_BUILD_TESTS=OFF > /dev/null
cmake --build "$OUT" -j "$JOBS" --target fuzz_scanreaders
cd "$OUT"
for e in e57 ptx pts xyz ply las; do
    mkdir -p "corpus_$e" "seeds_$e"
    # Sizes in bytes ("c"): find rounds -size -3M up to whole MiB, which drops 2.5 MB files.
    if [ -d "$DATA" ]; then
        find "$DATA" -iname "*.$e" -size -"${SEED_LIMIT}"c -exec cp {} "seeds_$e/" \;
    fi
done
# The native point-cloud file: seeds written by our own writer.
mkdir -p corpus_kcl seeds_kcl
./fuzz/fuzz_kcl_seeds seeds_kcl
maxLen() {
    local largest
    largest=$(find "seeds_$1" "corpus_$1" -type f -printf '%s\n' | sort -n | tail -1)
    largest=${largest:-0}
    echo $((largest > 65536 ? largest : 65536))
}
run() {
    local rc=0
    ./fuzz/fuzz_$1 -max_total_time=$SECONDS_EACH -max_len="$(maxLen "$1")" -rss_limit_mb=2048 \
        -print_final_stats=1 "corpus_$1" "seeds_$1" > "log_$1.txt" 2>&1 || rc=$?
    echo "$1: exit $rc $(grep -E '^Done' "log_$1.txt")"
}
# A damaged object stream may load with an object that no link reaches, which the stream
# leaves undeleted by design (see InStream): leak reports are off for the ".kcl" target.
runKcl() {
    local rc=0
    ./fuzz/fuzz_kcl -max_total_time=$SECONDS_EACH -max_len=65536 -rss_limit_mb=2048 \
        -detect_leaks=0 -print_final_stats=1 corpus_kcl seeds_kcl > log_kcl.txt 2>&1 || rc=$?
    echo "kcl: exit $rc $(grep -E '^Done' log_kcl.txt)"
}
(run e57; run ptx; run las) &
(run ply; run pts; run xyz; runKcl) &
wait
