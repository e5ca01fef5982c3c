#!/usr/bin/env bash
# Times tolvane-pack --resize as a whole process against the plain pack:
# 1,000,000 entries in one section, exported as CSV, one high byte in a
# hundred changed. Four runs take turns, each round in another order:
#   insert   --resize, the edits and a copy of one row in a hundred inserted
#            (the same line twice: the most work for the pairing)
#   added    --resize, the edits and one new row in a hundred inserted (a
#            car's row with another value, which no entry equals)
#   resize   --resize, the same edits and no insertion
#   plain    no --resize, the same edits
# and the script prints the median and range of each, of each / plain, with
# peak memory. It checks that resize and plain write the same bytes, that
# the databases with insertions extract to their rows, and that every run
# writes what the first of its kind wrote; it
# never fails on a time.
#
#   scripts/bench-pack.sh [BUILD_DIR]      (default: build)
#
# BUILD_DIR must hold cli/tolvane-extract, pack/tolvane-pack and
# bench/make_bench_inputs (TOLVANE_BUILD_BENCH=ON). RUNS (default 7, at
# least 3) sets the rounds. The work folder is made under TOLVANE_BENCH_DIR,
# else TMPDIR, else /tmp.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
extract=$build/cli/tolvane-extract
pack=$build/pack/tolvane-pack
make_inputs=$build/bench/make_bench_inputs
runs=${RUNS:-7}
for tool in "$extract" "$pack" "$make_inputs"; do
    if [[ ! -x $tool ]]; then
        echo "bench-pack: $tool is missing; build with TOLVANE_BUILD_BENCH=ON" >&2
        exit 2
    fi
done
if [[ ! -x /usr/bin/time ]]; then
    echo "bench-pack: needs GNU time (Debian package 'time')" >&2
    exit 2
fi
if ((runs < 3)); then
    echo "bench-pack: RUNS must be 3 or more" >&2
    exit 2
fi

base=${TOLVANE_BENCH_DIR:-${TMPDIR:-/tmp}}
work=$(mktemp -d "$base/tolvane-pack-XXXXXX")
trap 'rm -rf "$work"' EXIT

entries=1000000
"$make_inputs" "$entries" 1 1000 "$work/db.usedcar" "$work/body.txt"
"$extract" -q --format csv -o "$work/out" "$work/db.usedcar"
# Rows are numbered from 0 after the header: row 50, 150, ... gets the next
# high byte (in value and high_byte alike), and with insertions row 99, 199,
# ... is given twice, a copy of its car, or (added) followed by a row of its
# car with the next high byte, which no entry equals. (mawk has no
# strtonum.)
edit='
function byte(h) {
    d = "0123456789ABCDEF"
    return (index(d, substr(h, 3, 1)) - 1) * 16 + index(d, substr(h, 4, 1)) - 1
}
NR == 1 { print; next }
{
    row = NR - 2
    if (row % 100 == 50) {
        high = (byte($7) + 1) % 256
        $7 = sprintf("0x%02X", high)
        $6 = sprintf("0x%02X%s", high, substr($6, 5))
    }
    print
    if (insert == 1 && row % 100 == 99) print
    if (insert == 2 && row % 100 == 99) {
        high = (byte($7) + 1) % 256
        $7 = sprintf("0x%02X", high)
        $6 = sprintf("0x%02X%s", high, substr($6, 5))
        print
    }
}'
awk -F, -v OFS=, -v insert=0 "$edit" "$work/out/00.csv" > "$work/edited.csv"
awk -F, -v OFS=, -v insert=1 "$edit" "$work/out/00.csv" > "$work/inserted.csv"
awk -F, -v OFS=, -v insert=2 "$edit" "$work/out/00.csv" > "$work/added.csv"

insert=("$pack" -q --resize --base "$work/db.usedcar" -o OUT "$work/inserted.csv")
added=("$pack" -q --resize --base "$work/db.usedcar" -o OUT "$work/added.csv")
resize=("$pack" -q --resize --base "$work/db.usedcar" -o OUT "$work/edited.csv")
plain=("$pack" -q --base "$work/db.usedcar" -o OUT "$work/edited.csv")

# Runs the command "${@:2}" with OUT replaced by $work/NAME.usedcar, appends
# "seconds kilobytes cpu-seconds" to $work/NAME.txt (wall time from the
# shell's clock, peak memory and user + system time from GNU time), and
# compares the output with the first run's.
differs=0
run() {
    local name=$1
    shift
    local out=$work/$name.usedcar
    rm -f "$out"
    local args=("${@/#OUT/$out}")
    local start=$EPOCHREALTIME
    /usr/bin/time -f '%M %U %S' -o "$work/rss.txt" "${args[@]}"
    local end=$EPOCHREALTIME
    awk -v s="$start" -v e="$end" '{ printf "%.6f %d %.2f\n", e - s, $1, $2 + $3 }' "$work/rss.txt" \
        >> "$work/$name.txt"
    if [[ -e $work/$name.first ]]; then
        cmp -s "$out" "$work/$name.first" || differs=1
    else
        cp "$out" "$work/$name.first"
    fi
}

# "median (range min to max)" of column $2 of file $1, with $3 places and
# $4 after each figure.
summary() {
    cut -d' ' -f"$2" "$1" | sort -g | awk -v places="$3" -v unit="${4:-}" '
        { v[NR] = $1 }
        END {
            m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            f = "%." places "f" unit
            printf "median " f " (range " f " to " f ")", m, v[1], v[NR]
        }'
}

# Ratios of the times in files $1 and $2, round by round, into $3: wall
# time, then user + system.
ratios() { paste -d' ' "$1" "$2" | awk '{ printf "%.6f 0 %.6f\n", $1 / $4, $3 / $6 }' > "$3"; }

echo "machine: $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)," \
    "work folder on $(df -T "$work" | awk 'NR == 2 { print $2 }')"
orders=("insert added resize plain" "plain insert added resize" "resize plain insert added"
    "added resize plain insert")
for ((i = 0; i < runs; i++)); do
    for name in ${orders[i % 4]}; do
        case $name in
        insert) run insert "${insert[@]}" ;;
        added) run added "${added[@]}" ;;
        resize) run resize "${resize[@]}" ;;
        plain) run plain "${plain[@]}" ;;
        esac
    done
done

status=0
if ((differs)); then
    echo "bench-pack: a run wrote other bytes than the first of its kind" >&2
    status=1
fi
if ! cmp -s "$work/resize.first" "$work/plain.first"; then
    echo "bench-pack: --resize and the plain pack wrote different databases" >&2
    status=1
fi
# The inserted database reads back as the edited rows, index and offset
# aside.
"$extract" -q --format csv -o "$work/back" "$work/insert.first"
for name in insert added; do
    rows=$work/inserted.csv
    [[ $name == added ]] && rows=$work/added.csv
    rm -rf "$work/back"
    "$extract" -q --format csv -o "$work/back" "$work/$name.first"
    if ! cmp -s <(cut -d, -f1,4- "$work/back/00.csv") <(cut -d, -f1,4- "$rows"); then
        echo "bench-pack: the database with insertions ($name) does not read back as its rows" >&2
        status=1
    fi
done

ratios "$work/insert.txt" "$work/plain.txt" "$work/insert-plain.txt"
ratios "$work/added.txt" "$work/plain.txt" "$work/added-plain.txt"
ratios "$work/resize.txt" "$work/plain.txt" "$work/resize-plain.txt"
echo "inputs: $entries entries in 1 section, $(stat -c %s "$work/db.usedcar") bytes;" \
    "CSV $(stat -c %s "$work/edited.csv") bytes, $((entries / 100)) high bytes changed," \
    "$((entries / 100)) rows inserted"
echo
echo "$runs rounds, wall seconds from the shell's clock around /usr/bin/time"
echo "  --resize, inserted   $(summary "$work/insert.txt" 1 3) s"
echo "  --resize, added      $(summary "$work/added.txt" 1 3) s"
echo "  --resize             $(summary "$work/resize.txt" 1 3) s"
echo "  plain                $(summary "$work/plain.txt" 1 3) s"
echo "  inserted / plain     $(summary "$work/insert-plain.txt" 1 2 x)"
echo "  added / plain        $(summary "$work/added-plain.txt" 1 2 x)"
echo "  resize / plain       $(summary "$work/resize-plain.txt" 1 2 x)"
echo "user + system seconds from GNU time"
echo "  --resize, inserted   $(summary "$work/insert.txt" 3 2) s"
echo "  --resize, added      $(summary "$work/added.txt" 3 2) s"
echo "  --resize             $(summary "$work/resize.txt" 3 2) s"
echo "  plain                $(summary "$work/plain.txt" 3 2) s"
echo "  inserted / plain     $(summary "$work/insert-plain.txt" 3 2 x)"
echo "  added / plain        $(summary "$work/added-plain.txt" 3 2 x)"
echo "  resize / plain       $(summary "$work/resize-plain.txt" 3 2 x)"
echo "  peak RSS, inserted   $(summary "$work/insert.txt" 2 0) KiB"
echo "  peak RSS, added      $(summary "$work/added.txt" 2 0) KiB"
echo "  peak RSS, resize     $(summary "$work/resize.txt" 2 0) KiB"
echo "  peak RSS, plain      $(summary "$work/plain.txt" 2 0) KiB"
exit "$status"
