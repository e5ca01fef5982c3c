#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer into build-fuzz/ and runs
# each for SECONDS (default 60) on the committed corpus. New inputs go to a
# scratch folder, findings to build-fuzz/findings/.
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
bash scripts/install-deps.sh
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOLVANE_FUZZ=ON -DTOLVANE_SANITIZE=address,undefined -DTOLVANE_WERROR=ON \
    -DTOLVANE_BUILD_UI=OFF -DTOLVANE_BUILD_BENCH=OFF -DTOLVANE_BUILD_TESTS=OFF
cmake --build build-fuzz -j "$(nproc)" --target fuzz_database fuzz_bodylist fuzz_pack
mkdir -p build-fuzz/findings
status=0
for target in database bodylist pack; do
    scratch="build-fuzz/corpus-$target"
    mkdir -p "$scratch"
    echo "== fuzz_$target for ${seconds}s"
    if ! build-fuzz/fuzz/fuzz_$target -max_total_time="$seconds" -max_len=4096 \
        -dict=fuzz/ucar.dict -artifact_prefix="build-fuzz/findings/$target-" \
        -print_final_stats=1 "$scratch" "fuzz/corpus/$target" 2>&1 | tail -n 15; then
        status=1
    fi
done
exit $status
