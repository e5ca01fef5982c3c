#!/usr/bin/env bash
# Times tolvane-extract as a whole process on the largest generated inputs
# (1,000,000 entries in 1 and in 1,000 sections, a 100,000-line body list)
# with GNU time: wall time and peak memory, beside `cat` of the same output
# bytes into the same kind of folder. Checks peak memory against the size of
# the two inputs + 16 MiB.
#
#   scripts/bench-process.sh [BUILD_DIR]      (default: build)
#
# BUILD_DIR must hold cli/tolvane-extract and bench/make_bench_inputs, that is
# a build with TOLVANE_BUILD_BENCH=ON. The work folder is on /dev/shm unless
# TOLVANE_BENCH_DIR names another; RUNS (default 5) sets the runs per command.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
extract=$build/cli/tolvane-extract
make_inputs=$build/bench/make_bench_inputs
runs=${RUNS:-5}
for tool in "$extract" "$make_inputs"; do
    if [[ ! -x $tool ]]; then
        echo "bench-process: $tool is missing; build with TOLVANE_BUILD_BENCH=ON" >&2
        exit 2
    fi
done
if [[ ! -x /usr/bin/time ]]; then
    echo "bench-process: needs GNU time (Debian package 'time')" >&2
    exit 2
fi

base=${TOLVANE_BENCH_DIR:-/dev/shm}
[[ -d $base ]] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/tolvane-process-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Runs "${@:2}" under GNU time with its output into $1; prints "seconds
# kilobytes seconds": GNU time's wall time (in hundredths), its peak RSS, and
# the wall time of the same run from the shell's microsecond clock.
measure() {
    local out=$1
    shift
    local start=$EPOCHREALTIME
    /usr/bin/time -v -o "$work/time.txt" "$@" > "$out"
    local end=$EPOCHREALTIME
    awk -F': ' -v start="$start" -v end="$end" '
        /Elapsed \(wall clock\)/ {
            n = split($2, part, ":"); s = 0
            for (i = 1; i <= n; i++) s = s * 60 + part[i]
        }
        /Maximum resident set size/ { rss = $2 }
        END { printf "%.2f %d %.4f\n", s, rss, end - start }' "$work/time.txt"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

entries=1000000
lines=100000
status=0
echo "machine: $(nproc) CPUs, $(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)"
for sections in 1 1000; do
    "$make_inputs" "$entries" "$sections" "$lines" "$work/db.usedcar" "$work/body.txt"
    db_bytes=$(stat -c %s "$work/db.usedcar")
    body_bytes=$(stat -c %s "$work/body.txt")
    mkdir -p "$work/out" "$work/cat"
    : > "$work/extract.txt"
    : > "$work/cat.txt"
    for ((run = 0; run < runs; run++)); do
        measure /dev/null "$extract" -b "$work/body.txt" -o "$work/out" -q "$work/db.usedcar" \
            >> "$work/extract.txt"
        files=("$work"/out/*.txt)
        measure "$work/cat/all.txt" cat "${files[@]}" >> "$work/cat.txt"
    done
    if [[ ${#files[@]} -ne $sections ]]; then
        echo "bench-process: expected $sections files, found ${#files[@]}" >&2
        exit 1
    fi
    out_bytes=$(cat "${files[@]}" | wc -c)
    extract_s=$(cut -d' ' -f1 "$work/extract.txt" | median)
    extract_kb=$(cut -d' ' -f2 "$work/extract.txt" | sort -n | tail -n 1)
    extract_fine=$(cut -d' ' -f3 "$work/extract.txt" | median)
    cat_s=$(cut -d' ' -f1 "$work/cat.txt" | median)
    cat_kb=$(cut -d' ' -f2 "$work/cat.txt" | sort -n | tail -n 1)
    cat_fine=$(cut -d' ' -f3 "$work/cat.txt" | median)
    limit_kb=$(((db_bytes + body_bytes) / 1024 + 16 * 1024))
    verdict=within
    if ((extract_kb > limit_kb)); then
        verdict=OVER
        status=1
    fi
    echo
    echo "entries=$entries sections=$sections lines=$lines: database $db_bytes bytes," \
        "body list $body_bytes bytes, output $out_bytes bytes in ${#files[@]} files"
    echo "  medians of $runs runs; wall from time -v, then from the shell clock; largest peak RSS"
    echo "  tolvane-extract  wall $extract_s s  ($extract_fine s)  peak RSS $extract_kb KiB"
    echo "  cat              wall $cat_s s  ($cat_fine s)  peak RSS $cat_kb KiB"
    awk -v a="$extract_fine" -v b="$cat_fine" \
        'BEGIN { if (b > 0) printf "  ratio            %.2fx (shell clock)\n", a / b }'
    echo "  memory           limit $limit_kb KiB (inputs + 16 MiB): $verdict"
    rm -rf "$work/out" "$work/cat"
done
exit "$status"
