#!/usr/bin/env bash
# Line and branch coverage of extract/ and cli/ by clang's source-based
# coverage: builds everything instrumented into build-coverage/, runs the
# whole test suite (which replays the fuzz corpus too), and reports.
#   bash scripts/coverage.sh
# Writes build-coverage/coverage/report.txt (the summary per file),
# uncovered.txt (every line no input reaches, as FILE:LINE: text) and html/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=build-coverage
flags="-fprofile-instr-generate -fcoverage-mapping"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
    -DTOLVANE_BUILD_UI=OFF -DTOLVANE_BUILD_BENCH=OFF
cmake --build "$build" -j "${TOLVANE_JOBS:-8}"

profiles="$build/profiles"
rm -rf "$profiles"
mkdir -p "$profiles"
# %p: every process, the tool run by the process tests included, writes its
# own profile; %m merges runs of the same program where they can be. A
# test whose child runs under a file-size limit also keeps that child's
# profile from being written, and the runtime's message on stderr can fail
# the test: here a failing test only costs that child's counts, and the
# tests' verdict is the normal build's.
LLVM_PROFILE_FILE="$PWD/$profiles/%p-%m.profraw" \
    ctest --test-dir "$build" --timeout 600 -j "${TOLVANE_JOBS:-8}" ||
    echo "== some tests failed in the instrumented build (see above); coverage goes on"

out="$build/coverage"
rm -rf "$out"
mkdir -p "$out"
llvm-profdata-14 merge -sparse -failure-mode=all "$profiles"/*.profraw -o "$out/all.profdata"
# The first program is named plainly, the others with -object.
objects=("$build/cli/tolvane-extract")
for program in tests/core_tests tests/cli/cli_tests tests/pack/pack_tests \
    fuzz/fuzz_database fuzz/fuzz_bodylist fuzz/fuzz_road fuzz/fuzz_pack fuzz/fuzz_patch; do
    objects+=(-object "$build/$program")
done
sources=("$PWD/extract" "$PWD/cli")
llvm-cov-14 report "${objects[@]}" -instr-profile="$out/all.profdata" -show-branch-summary \
    "${sources[@]}" | tee "$out/report.txt"
llvm-cov-14 show "${objects[@]}" -instr-profile="$out/all.profdata" -format=html \
    -show-branches=count -output-dir="$out/html" "${sources[@]}"
# Lines with a count of zero, from the LCOV form: DA:LINE,0.
llvm-cov-14 export "${objects[@]}" -instr-profile="$out/all.profdata" -format=lcov \
    "${sources[@]}" > "$out/all.lcov"
awk -F'[:,]' '/^SF:/ { file = substr($0, 4) }
    /^DA:/ && $3 == 0 { print file ":" $2 }' "$out/all.lcov" | sed "s|^$PWD/||" |
    while IFS=: read -r file line; do
        printf '%s:%s: %s\n' "$file" "$line" "$(sed -n "${line}p" "$file" | sed 's/^ *//')"
    done > "$out/uncovered.txt"
echo "== $(wc -l < "$out/uncovered.txt") uncovered lines in $out/uncovered.txt"
