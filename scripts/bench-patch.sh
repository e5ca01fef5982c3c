#!/usr/bin/env bash
# Times tolvane-diff and tolvane-pack --patch as whole processes beside the
# text extraction of the same database: 1,000,000 entries in 10 sections,
# every key once, and a new release differing in 1 % of its entries (0.5 %
# values changed, 0.25 % removed, 0.25 % inserted), made through
# tolvane-pack --resize. Four commands take turns, run by run: the
# extraction of OLD, the diff as a patch, the patch applied to OLD (by
# number) and to a third release with an entry inserted at each section's
# start and after every 1,000th (by key). Prints the median wall time and
# peak memory of each and its ratio to the extraction; checks that the
# patch on OLD gives NEW's bytes and that the patch's bytes never change
# between runs. It never fails on a time.
#
#   scripts/bench-patch.sh [BUILD_DIR]      (default: build; RUNS, default 11)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
extract=$build/cli/tolvane-extract
pack=$build/pack/tolvane-pack
diff=$build/pack/tolvane-diff
make_inputs=$build/bench/make_bench_inputs
runs=${RUNS:-11}
for tool in "$extract" "$pack" "$diff" "$make_inputs"; do
    [[ -x $tool ]] || { echo "bench-patch: $tool is missing; build with TOLVANE_BUILD_BENCH=ON" >&2; exit 2; }
done
[[ -x /usr/bin/time ]] || { echo "bench-patch: needs GNU time (Debian package 'time')" >&2; exit 2; }
((runs >= 3)) || { echo "bench-patch: RUNS must be 3 or more" >&2; exit 2; }

base=${TOLVANE_BENCH_DIR:-${TMPDIR:-/tmp}}
work=$(mktemp -d "$base/tolvane-patch-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The releases: OLD's entries given unique keys (an odd multiplier is a
# permutation of 32 bits) and random values; NEW and THIRD made of its text.
"$make_inputs" 1000000 10 100 "$work/seed.usedcar" "$work/body.txt"
"$extract" -q -o "$work/seed" "$work/seed.usedcar"
/usr/bin/python3 - "$work" <<'PY'
import os, random, sys
work = sys.argv[1]
rnd = random.Random(7)
src, dst = os.path.join(work, "seed"), os.path.join(work, "unique")
os.makedirs(dst, exist_ok=True)
n = 0
for name in sorted(os.listdir(src)):
    data = open(os.path.join(src, name), newline="").read()
    end = "\r\n" if "\r\n" in data else "\n"
    lines = data.split(end)
    tail = lines[-1] == ""
    if tail:
        lines.pop()
    out = []
    for _ in lines:
        k = (n * 2654435761) & 0xFFFFFFFF
        n += 1
        out.append("%02X %d.%03d %04X %04X" % (rnd.randrange(256), rnd.randrange(100),
                                               rnd.randrange(1000), k >> 16, k & 0xFFFF))
    with open(os.path.join(dst, name), "w", newline="") as f:
        f.write(end.join(out) + (end if tail else ""))
PY
"$pack" -q --base "$work/seed.usedcar" -o "$work/old.usedcar" "$work/unique"
"$extract" -q -o "$work/oldtext" "$work/old.usedcar"
PY_EDIT='
import os, sys
work, mode = sys.argv[1:3]
src, dst = os.path.join(work, "oldtext"), os.path.join(work, mode)
os.makedirs(dst, exist_ok=True)
n = 0
for name in sorted(os.listdir(src)):
    data = open(os.path.join(src, name), newline="").read()
    end = "\r\n" if "\r\n" in data else "\n"
    lines = data.split(end)
    tail = lines[-1] == ""
    if tail:
        lines.pop()
    out = ["01 1.000 FFFF %04X" % (n & 0xFFFF)] if mode == "third" else []
    for line in lines:
        i, n = n, n + 1
        f = line.split()
        if mode == "new":
            if i % 200 == 0:
                out.append("%s 7.%03d %s %s" % (f[0], i % 1000, f[2], f[3]))
            elif i % 400 != 1:
                out.append(line)
                if i % 400 == 3:
                    out.append("02 3.%03d %04X %04X" % (i % 1000, (i >> 16) & 0xFFFF, i & 0xFFFF))
        else:
            out.append(line)
            if i % 1000 == 500:
                out.append("03 4.000 FFFE %04X" % (i & 0xFFFF))
    with open(os.path.join(dst, name), "w", newline="") as f:
        f.write(end.join(out) + (end if tail else ""))
'
for mode in new third; do
    /usr/bin/python3 -c "$PY_EDIT" "$work" "$mode"
    "$pack" -q --base "$work/old.usedcar" --resize -o "$work/$mode.usedcar" "$work/$mode"
done
"$diff" -q --format jsonl -o "$work/patch.jsonl" "$work/old.usedcar" "$work/new.usedcar" || [[ $? == 1 ]]
patch_sha=$(sha256sum < "$work/patch.jsonl")

# Appends "seconds kilobytes" of the command "${@:2}" to the file $1.
run() {
    local record=$1
    shift
    local start=$EPOCHREALTIME
    /usr/bin/time -f %M -o "$work/rss.txt" "$@" > /dev/null || true
    local end=$EPOCHREALTIME
    echo "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", e - s }') $(tail -n 1 "$work/rss.txt")" \
        >> "$record"
}

for ((r = 0; r < runs; ++r)); do
    rm -rf "$work/out"
    run "$work/extract.txt" "$extract" -q -o "$work/out" "$work/old.usedcar"
    run "$work/diff.txt" "$diff" -q --format jsonl -o "$work/run.jsonl" "$work/old.usedcar" \
        "$work/new.usedcar"
    [[ $(sha256sum < "$work/run.jsonl") == "$patch_sha" ]] ||
        { echo "bench-patch: the patch changed between runs" >&2; exit 1; }
    run "$work/on-old.txt" "$pack" -q --base "$work/old.usedcar" --patch "$work/patch.jsonl" \
        -o "$work/a.usedcar"
    cmp -s "$work/a.usedcar" "$work/new.usedcar" ||
        { echo "bench-patch: the patch on OLD does not give NEW" >&2; exit 1; }
    run "$work/by-key.txt" "$pack" -q --base "$work/third.usedcar" --patch "$work/patch.jsonl" \
        -o "$work/c.usedcar"
done

[[ -f $work/c.usedcar ]] || { echo "bench-patch: the patch did not carry onto the third release" >&2; exit 1; }

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
floor=$(cut -d' ' -f1 "$work/extract.txt" | median)
printf '%-28s %10s %10s %8s\n' "1,000,000 entries, 1 %" "median s" "peak MiB" "ratio"
for what in extract diff on-old by-key; do
    t=$(cut -d' ' -f1 "$work/$what.txt" | median)
    m=$(cut -d' ' -f2 "$work/$what.txt" | median)
    printf '%-28s %10.3f %10.1f %8.2f\n' "$what" "$t" "$(awk -v k="$m" 'BEGIN { print k / 1024 }')" \
        "$(awk -v a="$t" -v b="$floor" 'BEGIN { print a / b }')"
done
echo "patch: $(wc -l < "$work/patch.jsonl") lines, $(stat -c %s "$work/patch.jsonl") bytes"
