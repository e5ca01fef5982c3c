#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer into build-fuzz/ and runs
# them on the committed corpus.
#   bash scripts/fuzz.sh [SECONDS]
#       each target in turn for SECONDS (default 60), one process each; new
#       inputs go to a scratch folder, findings to build-fuzz/findings/. The
#       bounded run of CI.
#   bash scripts/fuzz.sh --campaign MINUTES
#       every target at once for MINUTES, with TOLVANE_FUZZ_WORKERS workers in
#       all (default 6, shared out among the targets); then what is new and
#       adds coverage is merged into fuzz/corpus/ (inputs up to
#       TOLVANE_FUZZ_KEEP bytes, default 8192, so that the corpus replays
#       quickly), and the executions of each target are printed and added to
#       build-fuzz/campaigns.tsv. Findings are kept, not fatal.
#       TOLVANE_FUZZ_TARGETS picks the targets (default all five);
#       TOLVANE_FUZZ_SANITIZE the sanitizers (default address,undefined),
#       e.g. "undefined" for a campaign of the whole road at four times the
#       executions a second, whose corpus is then replayed under ASan by
#       scripts/sanitize.sh. Two campaigns of different targets may run at
#       once.
set -euo pipefail
cd "$(dirname "$0")/.."

read -r -a targets <<<"${TOLVANE_FUZZ_TARGETS:-database bodylist road pack patch}"
for target in "${targets[@]}"; do
    [[ "$target" =~ ^(database|bodylist|road|pack|patch)$ ]] ||
        { echo "TOLVANE_FUZZ_TARGETS: no target '$target' (database bodylist road pack patch)" >&2; exit 2; }
done
sanitize="${TOLVANE_FUZZ_SANITIZE:-address,undefined}"
[[ "$sanitize" =~ ^[a-z,]+$ ]] || { echo "TOLVANE_FUZZ_SANITIZE: sanitizer names only" >&2; exit 2; }
build=build-fuzz
[[ "$sanitize" == address,undefined ]] || build="build-fuzz-${sanitize//,/-}"
# Inputs up to a megabyte: the slow paths of the index and the extraction
# need many keys and many entries to show.
max_len=1048576
# A hang; the quadratic inputs that finish are caught by each target itself.
timeout=60

campaign=
if [[ "${1:-}" == "--campaign" ]]; then
    campaign="${2:?--campaign needs MINUTES}"
    [[ "$campaign" =~ ^[0-9]+$ ]] || { echo "MINUTES must be a whole number" >&2; exit 2; }
else
    seconds="${1:-60}"
fi

bash scripts/install-deps.sh
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOLVANE_FUZZ=ON -DTOLVANE_SANITIZE="$sanitize" -DTOLVANE_WERROR=ON \
    -DTOLVANE_BUILD_UI=OFF -DTOLVANE_BUILD_BENCH=OFF -DTOLVANE_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"
mkdir -p build-fuzz "$build/findings"

common=(-max_len=$max_len -timeout=$timeout -rss_limit_mb=2048 -dict=fuzz/ucar.dict)

if [[ -z "$campaign" ]]; then
    status=0
    for target in "${targets[@]}"; do
        scratch="$build/corpus-$target"
        mkdir -p "$scratch"
        echo "== fuzz_$target for ${seconds}s"
        if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" "${common[@]}" \
            -artifact_prefix="$build/findings/$target-" \
            -print_final_stats=1 "$scratch" "fuzz/corpus/$target" 2>&1 | tail -n 15; then
            status=1
        fi
    done
    exit $status
fi

workers="${TOLVANE_FUZZ_WORKERS:-6}"
keep="${TOLVANE_FUZZ_KEEP:-8192}"
per_target=$(( workers / ${#targets[@]} ))
(( per_target >= 1 )) || per_target=1
seconds=$(( campaign * 60 ))
stamp=$(date -u +%Y%m%dT%H%M%SZ)
echo "== campaign of ${campaign} min, ${per_target} workers per target, from $stamp"

start="$build/campaign-$stamp.start"
touch "$start"
# A third of each target's workers (at least one) take inputs of up to a
# megabyte; the rest stay within 4 KiB, at ten times the executions a
# second. Both share the corpus folders.
pids=()
for target in "${targets[@]}"; do
    new="$build/campaign-$target"
    mkdir -p "$new"
    large_workers=$(( per_target / 3 ))
    (( large_workers >= 1 )) || large_workers=1
    for run in small large; do
        if [[ $run == small ]]; then
            n=$(( per_target - large_workers )) len=4096
        else
            n=$large_workers len=$max_len
        fi
        (( n > 0 )) || continue
        # -fork runs the workers as child processes and goes on past a
        # finding, which is saved under findings/ for a look afterwards.
        "$build/fuzz/fuzz_$target" -fork="$n" -ignore_crashes=1 -ignore_timeouts=1 \
            -ignore_ooms=1 -max_total_time="$seconds" "${common[@]}" -max_len=$len \
            -artifact_prefix="$build/findings/$target-" \
            "$new" "fuzz/corpus/$target" > "$build/campaign-$target-$run.log" 2>&1 &
        pids+=($!)
    done
done
for pid in "${pids[@]}"; do
    wait "$pid" || true
done

# The last of the fork mode's status lines has the totals:
# "#EXECS: cov: ... time: SECONDS ...".
log=build-fuzz/campaigns.tsv
[[ -f $log ]] || printf 'started\ttarget\tworkers\tseconds\texecutions\tcorpus_added\tfindings\tsanitizers\n' > "$log"
for target in "${targets[@]}"; do
    new="$build/campaign-$target"
    execs=0 took=0
    for run in small large; do
        [[ -f "$build/campaign-$target-$run.log" ]] || continue
        last=$(grep -E '^#[0-9]+: cov:' "$build/campaign-$target-$run.log" | tail -n 1 || true)
        [[ -n "$last" ]] || continue
        execs=$(( execs + $(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last") ))
        t=$(sed -E 's/.* time: ([0-9]+)s.*/\1/' <<<"$last")
        (( t > took )) && took=$t
    done
    # Only inputs small enough to replay quickly are offered to the merge,
    # which keeps those that add coverage to what is committed.
    small="$build/merge-$target-input"
    rm -rf "$small"
    mkdir -p "$small"
    find "$new" -type f -size -"$((keep + 1))"c -exec cp -t "$small" {} +
    before=$(find "fuzz/corpus/$target" -type f | wc -l)
    "$build/fuzz/fuzz_$target" -merge=1 "${common[@]}" "fuzz/corpus/$target" "$small" \
        > "$build/merge-$target.log" 2>&1 || echo "merge of $target failed: see $build/merge-$target.log"
    after=$(find "fuzz/corpus/$target" -type f | wc -l)
    # libFuzzer's slow-unit files are wall-clock notes (a machine that was
    # busy, a process that was stopped), not findings: a slow input aborts
    # in the target's own time check, and a hung one is a timeout.
    findings=$(find "$build/findings" -name "$target-*" ! -name "$target-slow-unit-*" \
        -newer "$start" -type f | wc -l)
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$stamp" "$target" "$per_target" "$took" \
        "$execs" "$((after - before))" "$findings" "$sanitize" >> "$log"
    echo "fuzz_$target: $execs executions in $took s with $per_target workers," \
        "$((after - before)) inputs added to fuzz/corpus/$target, $findings findings"
done
echo "== totals of every campaign so far (build-fuzz/campaigns.tsv):"
awk -F'\t' 'NR > 1 { e[$2] += $5; s[$2] += $4 * $3 }
    END { for (t in e) printf "  %-9s %12d executions, %.2f worker-hours\n", t, e[t], s[t] / 3600 }' "$log"
