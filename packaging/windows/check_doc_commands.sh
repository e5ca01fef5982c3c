#!/usr/bin/env bash
# Runs the Command Prompt examples of a document as the Windows zip holds it
# ("> " and a command in a code block, the lines up to the next one its
# output; "..." stands for lines left out) with cmd under the emulator, in a
# folder laid out as the zip is, one after another, and compares what each
# prints. An example that names a database the folder does not hold is
# listed as not run.
#   check_doc_commands.sh DOC ZIP-FOLDER EMULATOR...
set -uo pipefail
doc=$1 unpacked=$2
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -r "$unpacked"/. "$scratch"/
mkdir -p "$scratch/out"

# Each example into a file of its own: the command, then its output.
mkdir "$scratch/.examples"
awk -v dir="$scratch/.examples" '
    /^ *```/ { inside = !inside; file = ""; next }
    inside && /^ *> / { sub(/^ *> /, ""); file = sprintf("%s/%03d", dir, ++n); print > file; next }
    inside && file != "" { print > file }' <(tr -d '\r' <"$doc")

# Whether the lines printed are the lines shown, "..." matching any run.
matches() {
    awk 'NR == FNR { want[++n] = $0; next } { got[++m] = $0 }
        END {
            i = 1; j = 1
            while (i <= n) {
                if (want[i] == "...") {
                    i++
                    if (i > n) exit 0
                    while (j <= m && got[j] != want[i]) j++
                    if (j > m) exit 1
                } else if (j > m || got[j] != want[i]) exit 1
                i++; j++
            }
            exit j <= m
        }' "$1" "$2"
}

failures=0 ran=0
for example in "$scratch"/.examples/*; do
    [[ -f $example ]] || continue
    command=$(head -n 1 "$example")
    tail -n +2 "$example" >"$scratch/.want"
    missing=
    for word in $command; do
        if [[ $word == *.usedcar && ! -f $scratch/${word//\\//} ]]; then
            missing=$word
        fi
    done
    if [[ -n $missing ]]; then
        echo "not run (no $missing): $command"
        continue
    fi
    (cd "$scratch" && timeout 120 "$@" cmd /c "$command" 2>&1) | tr -d '\r' >"$scratch/.got"
    ran=$((ran + 1))
    if ! matches "$scratch/.want" "$scratch/.got"; then
        echo "check_doc_commands: $command printed:" >&2
        cat "$scratch/.got" >&2
        echo "check_doc_commands: where the document shows:" >&2
        cat "$scratch/.want" >&2
        failures=$((failures + 1))
    fi
done
((ran > 0)) || { echo "check_doc_commands: no examples in $doc" >&2; exit 1; }
((failures == 0)) || exit 1
echo "check_doc_commands: $ran examples of $(basename "$doc") print what it shows"
