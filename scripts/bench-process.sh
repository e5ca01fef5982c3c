#!/usr/bin/env bash
# Times tolvane-extract as a whole process, each run into a fresh folder,
# beside a floor of its own: process_floor writes the same output bytes,
# already made, through one stdio stream per file in 64 KiB blocks. The two
# take turns, pair by pair, and the script prints the median and the range of
# the ratio tool / floor; then the same for the tool with a 100,000-line body
# list against a 100-line one. 1,000,000 entries in 10 sections, half of them
# named. Then the same against floors of their own for --format csv, json
# and jsonl, and for a text run of 1,000 sections. It also checks the output
# bytes against the ones each input has always given and peak memory against
# the inputs + 16 MiB; it never fails on a time. A separate block then times a
# small run, the sample database with its body list, against /bin/true, the
# least a process costs; another tolvane-pack from that run's CSV export
# against reading the CSV and copying the database.
#
#   scripts/bench-process.sh [BUILD_DIR]      (default: build)
#
# BUILD_DIR must hold cli/tolvane-extract, bench/make_bench_inputs and
# bench/process_floor, that is a build with TOLVANE_BUILD_BENCH=ON. PAIRS
# (default 11, at least 3) sets the pairs; SMALL_PAIRS (default 51, at least 3)
# those of the small runs. The work folder is made under
# TOLVANE_BENCH_DIR, else TMPDIR, else /tmp: the file system it lies on is
# part of what is measured.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
extract=$build/cli/tolvane-extract
make_inputs=$build/bench/make_bench_inputs
floor=$build/bench/process_floor
pairs=${PAIRS:-11}
for tool in "$extract" "$make_inputs" "$floor"; do
    if [[ ! -x $tool ]]; then
        echo "bench-process: $tool is missing; build with TOLVANE_BUILD_BENCH=ON" >&2
        exit 2
    fi
done
if [[ ! -x /usr/bin/time ]]; then
    echo "bench-process: needs GNU time (Debian package 'time')" >&2
    exit 2
fi
small_pairs=${SMALL_PAIRS:-51}
if ((pairs < 3 || small_pairs < 3)); then
    echo "bench-process: PAIRS and SMALL_PAIRS must be 3 or more" >&2
    exit 2
fi

base=${TOLVANE_BENCH_DIR:-${TMPDIR:-/tmp}}
work=$(mktemp -d "$base/tolvane-process-XXXXXX")
trap 'rm -rf "$work"' EXIT

entries=1000000
sections=10
# The SHA-256 of the section files, in the order of their names, that these
# inputs give: a change of the tool that changes a byte shows here.
declare -A expected=(
    [100000]=fce4455fec773d85f35b5694c16298078d0fcac5c74e6752270e29b0e08bb345
    [100]=f143178766638a9a762de3a4ab1a24718edac0a25ffb2a25ee5beca2a91396b5
)

# Makes $work/last a fresh, empty folder and sets the caller's array args to
# the command "$@" with the word OUT replaced by it.
fresh_folder() {
    rm -rf "$work/last"
    mkdir "$work/last"
    args=("${@/#OUT/$work/last}")
}

# Runs the command "${@:2}" with the word OUT replaced by a fresh folder, and
# appends "seconds kilobytes" to the file $1: wall time from the shell's
# microsecond clock around GNU time, and peak resident memory. The folder is
# kept as $work/last for a look afterwards.
run() {
    local record=$1
    shift
    local args
    fresh_folder "$@"
    local start=$EPOCHREALTIME
    /usr/bin/time -f %M -o "$work/rss.txt" "${args[@]}" > /dev/null
    local end=$EPOCHREALTIME
    echo "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", e - s }') $(cat "$work/rss.txt")" \
        >> "$record"
}

# Compares the files of $work/last with those of folder $1.
same_bytes() {
    local file
    for file in "$1"/*; do
        cmp -s "$file" "$work/last/${file##*/}" || return 1
    done
    [[ $(ls "$work/last" | wc -l) -eq $(ls "$1" | wc -l) ]]
}

# "median (range min to max)" of the first column of file $1, and "x" after
# each figure when $2 is x.
summary() {
    sort -g "$1" | awk -v unit="${2:-}" '
        { v[NR] = $1 }
        END {
            m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf "median %.3f%s (range %.3f%s to %.3f%s)", m, unit, v[1], unit, v[NR], unit
        }'
}

# Ratios of the first columns of files $1 and $2, line by line, into $3.
ratios() { paste -d' ' "$1" "$2" | awk '{ printf "%.6f\n", $1 / $3 }' > "$3"; }

# Prints "within" or "OVER" for the highest peak in the records $2... against
# the limit $1 (KiB), and sets peak to that peak; an OVER fails the script.
verdict() {
    local limit=$1
    shift
    peak=$(cut -d' ' -f2 "$@" | sort -n | tail -n 1)
    if ((peak > limit)); then
        status=1
        echo OVER
    else
        echo within
    fi
}

status=0
echo "machine: $(nproc) CPUs, $(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg), work folder on $(df -T "$work" | awk 'NR == 2 { print $2 }')"
for lines in 100000 100; do
    "$make_inputs" "$entries" "$sections" "$lines" "$work/db-$lines.usedcar" "$work/body-$lines.txt"
    mkdir "$work/ref-$lines"
    "$extract" -q -b "$work/body-$lines.txt" -o "$work/ref-$lines" "$work/db-$lines.usedcar"
    sum=$(cat "$work/ref-$lines"/*.txt | sha256sum | cut -d' ' -f1)
    if [[ $sum != "${expected[$lines]}" ]]; then
        echo "bench-process: the output with $lines body lines is not the expected bytes" \
            "(SHA-256 $sum)" >&2
        status=1
    fi
done
db_bytes=$(stat -c %s "$work/db-100000.usedcar")
body_bytes=$(stat -c %s "$work/body-100000.txt")
out_bytes=$(cat "$work/ref-100000"/*.txt | wc -c)
echo "inputs: $entries entries in $sections sections, database $db_bytes bytes," \
    "body list of 100000 lines $body_bytes bytes; output $out_bytes bytes"

big=("$extract" -q -b "$work/body-100000.txt" -o OUT "$work/db-100000.usedcar")
small=("$extract" -q -b "$work/body-100.txt" -o OUT "$work/db-100.usedcar")
floored=("$floor" OUT "$work/ref-100000"/*.txt)

# Each pair in turn starts with the other command, so that neither always
# runs on the caches or the file system's state that the other leaves.
#   interleave LOG_A REFERENCE_A COMMAND_A LOG_B REFERENCE_B COMMAND_B
# (the commands are the names of arrays).
differs=0
interleave() {
    local -n first=$3 second=$6
    local i
    for ((i = 0; i < pairs; i++)); do
        if ((i % 2 == 0)); then
            run "$1" "${first[@]}"
            same_bytes "$2" || differs=1
            run "$4" "${second[@]}"
            same_bytes "$5" || differs=1
        else
            run "$4" "${second[@]}"
            same_bytes "$5" || differs=1
            run "$1" "${first[@]}"
            same_bytes "$2" || differs=1
        fi
    done
}
interleave "$work/tool.txt" "$work/ref-100000" big "$work/floor.txt" "$work/ref-100000" floored
interleave "$work/big.txt" "$work/ref-100000" big "$work/small.txt" "$work/ref-100" small
if ((differs)); then
    echo "bench-process: a run wrote other bytes than the first run" >&2
    status=1
fi

ratios "$work/tool.txt" "$work/floor.txt" "$work/tool-floor.txt"
ratios "$work/big.txt" "$work/small.txt" "$work/big-small.txt"
echo
echo "$pairs pairs each, wall seconds from the shell's clock around /usr/bin/time"
echo "  tool, 100000 lines   $(summary "$work/tool.txt") s"
echo "  floor                $(summary "$work/floor.txt") s"
echo "  tool / floor         $(summary "$work/tool-floor.txt" x)"
echo "  tool, 100000 lines   $(summary "$work/big.txt") s"
echo "  tool, 100 lines      $(summary "$work/small.txt") s"
echo "  100000 / 100 lines   $(summary "$work/big-small.txt" x)"

limit_kb=$(((db_bytes + body_bytes) / 1024 + 16 * 1024))
verdict "$limit_kb" "$work/tool.txt" "$work/big.txt" > "$work/verdict.txt"
echo "  peak RSS             $peak KiB, limit $limit_kb KiB (inputs + 16 MiB): $(< "$work/verdict.txt")"

# Small runs. A run this short is mostly the process's start and end, so it
# is timed bare, without GNU time in between, each into a fresh folder made
# before the clock starts; /bin/true is timed the same way, folder and all.
# Appends the wall time in milliseconds to LOG.
#   run_bare LOG COMMAND...   (the word OUT as for run)
run_bare() {
    local record=$1
    shift
    local args
    fresh_folder "$@"
    local start=$EPOCHREALTIME
    "${args[@]}" > /dev/null
    local end=$EPOCHREALTIME
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", 1000 * (e - s) }' >> "$record"
}
sample_run=("$extract" -q -b examples/body.txt -o OUT examples/sample.usedcar)
mkdir "$work/ref-sample"
"${sample_run[@]/#OUT/$work/ref-sample}"
differs=0
for ((i = 0; i < small_pairs; i++)); do
    if ((i % 2 == 0)); then
        run_bare "$work/sample.txt" "${sample_run[@]}"
        same_bytes "$work/ref-sample" || differs=1
        run_bare "$work/true.txt" /bin/true
    else
        run_bare "$work/true.txt" /bin/true
        run_bare "$work/sample.txt" "${sample_run[@]}"
        same_bytes "$work/ref-sample" || differs=1
    fi
done
if ((differs)); then
    echo "bench-process: a small run wrote other bytes than the first" >&2
    status=1
fi
paste -d' ' "$work/sample.txt" "$work/true.txt" | awk '{ printf "%.6f\n", $1 / $2 }' \
    > "$work/sample-true.txt"
echo
echo "$small_pairs pairs each, small runs, wall milliseconds from the shell's clock alone"
echo "  sample database      $(summary "$work/sample.txt") ms"
echo "  /bin/true            $(summary "$work/true.txt") ms"
echo "  sample / true        $(summary "$work/sample-true.txt" x)"

# ---- tolvane-pack from the unchanged CSV ------------------------------------
# The CSV export of the big run packed back onto its database, against a
# floor that reads the same CSV files and copies the database: the output
# must be the database's own bytes, and peak memory within the base, the
# edits and 16 MiB.
pack=$build/pack/tolvane-pack
if [[ -x $pack ]]; then
    "$extract" -q --format csv -b "$work/body-100000.txt" -o "$work/csv" "$work/db-100000.usedcar"
    # The export's 70 MB on their way to the disk would hold up the pack's
    # fsync, which the floor does not make: they are written out first.
    sync
    csv_bytes=$(cat "$work/csv"/*.csv | wc -c)
    packed=("$pack" -q --base "$work/db-100000.usedcar" -o OUT/out.usedcar "$work/csv")
    copied=(sh -c 'cat "$1"/*.csv > /dev/null; cp "$2" "$3"' sh "$work/csv" "$work/db-100000.usedcar"
        OUT/out.usedcar)
    pack_differs=0
    # Whether the last run wrote the database's bytes.
    same_database() { cmp -s "$work/last/out.usedcar" "$work/db-100000.usedcar" || pack_differs=1; }
    for ((i = 0; i < pairs; i++)); do
        if ((i % 2 == 0)); then
            run "$work/pack.txt" "${packed[@]}" && same_database
            run "$work/copy.txt" "${copied[@]}" && same_database
        else
            run "$work/copy.txt" "${copied[@]}" && same_database
            run "$work/pack.txt" "${packed[@]}" && same_database
        fi
    done
    ratios "$work/pack.txt" "$work/copy.txt" "$work/pack-copy.txt"
    echo
    echo "tolvane-pack from the CSV export ($csv_bytes bytes in $sections files), $pairs pairs"
    echo "  pack                 $(summary "$work/pack.txt") s"
    echo "  cat CSV; cp DB       $(summary "$work/copy.txt") s"
    echo "  pack / floor         $(summary "$work/pack-copy.txt" x)"
    if ((pack_differs)); then
        echo "bench-process: a pack of the unchanged CSV did not give the database's bytes" >&2
        status=1
    fi
    pack_limit_kb=$(((db_bytes + csv_bytes) / 1024 + 16 * 1024))
    verdict "$pack_limit_kb" "$work/pack.txt" > "$work/verdict.txt"
    echo "  peak RSS             $peak KiB, limit $pack_limit_kb KiB (base + edits + 16 MiB):" \
        "$(< "$work/verdict.txt")"
else
    echo "bench-process: $pack is missing; the pack row is left out" >&2
fi

# ---- The exports and many sections -----------------------------------------
# --format csv, json and jsonl on the same input, each against the floor
# writing the same bytes; and the text run of 1,000,000 entries in 1,000
# sections (the same 100,000-line body list) against its floor. Each road's
# files are checked against the SHA-256 that its input has always given, in
# the order of their names, and its peak memory against its inputs + 16 MiB.
declare -A road_sum=(
    [csv]=fba8ac0bb5e282a79c6c2ac413e31281a20083bdb6244f42e00b7cb6308e1ddd
    [json]=b66df00249e940884e1702541b3f73d647b2d0fd52ebab7edd000f7542e34b5b
    [jsonl]=69066d703a7acddd7d9313140c341b205a7cf435ebc388ad9a9be4eb5f07f102
    [sections]=9f710b5d3641762865c9ea0cd40e35c67240fa5c7bbdf8393ba182506a09b16e
)
"$make_inputs" "$entries" 1000 100000 "$work/db-sections.usedcar" "$work/body-sections.txt"
echo
echo "exports of the input above; text of $entries entries in 1000 sections"
for road in csv json jsonl sections; do
    if [[ $road == sections ]]; then
        db=$work/db-sections.usedcar body=$work/body-sections.txt form=text
    else
        db=$work/db-100000.usedcar body=$work/body-100000.txt form=$road
    fi
    mkdir "$work/ref-$road"
    "$extract" -q -b "$body" --format "$form" -o "$work/ref-$road" "$db"
    sum=$(cat "$work/ref-$road"/* | sha256sum | cut -d' ' -f1)
    if [[ $sum != "${road_sum[$road]}" ]]; then
        echo "bench-process: the $road output is not the expected bytes (SHA-256 $sum)" >&2
        status=1
    fi
    road_tool=("$extract" -q -b "$body" --format "$form" -o OUT "$db")
    road_floor=("$floor" OUT "$work/ref-$road"/*)
    differs=0
    interleave "$work/$road-tool.txt" "$work/ref-$road" road_tool \
        "$work/$road-floor.txt" "$work/ref-$road" road_floor
    if ((differs)); then
        echo "bench-process: a $road run wrote other bytes than the first run" >&2
        status=1
    fi
    ratios "$work/$road-tool.txt" "$work/$road-floor.txt" "$work/$road-ratio.txt"
    road_limit=$((($(stat -c %s "$db") + $(stat -c %s "$body")) / 1024 + 16 * 1024))
    verdict "$road_limit" "$work/$road-tool.txt" > "$work/verdict.txt"
    printf '  %-9s / floor     %s; peak %s KiB, limit %s KiB: %s\n' "$road" \
        "$(summary "$work/$road-ratio.txt" x)" "$peak" "$road_limit" "$(< "$work/verdict.txt")"
done
exit "$status"
