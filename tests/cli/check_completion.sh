#!/usr/bin/env bash
# The bash completions of tolvane-extract and tolvane-pack, driven as bash
# drives them: the words of a line, the one being completed, and what it
# offers.
#   bash check_completion.sh EXTRACT_COMPLETION PACK_COMPLETION EXAMPLES_DIR
set -uo pipefail
source "$1"
source "$2"
cd "$3" || exit 1
failed=0
# expect "WANTED" PROGRAM WORD...: completes the last word as PROGRAM's
# completion does.
expect() {
    local wanted=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    local program=${1//-/_}
    "_$program"
    local got="${COMPREPLY[*]}"
    if [[ $got != "$wanted" ]]; then
        echo "FAIL: [$*] gave '$got', not '$wanted'"
        failed=1
    fi
}
expect "--format" tolvane-extract --fo
expect "--sections" tolvane-extract -q --sec
expect "--version" tolvane-extract --v
expect "json jsonl" tolvane-extract --format j
expect "text csv json jsonl" tolvane-extract --format ""
expect "csv" tolvane-extract --format = c
expect "text csv json jsonl" tolvane-extract --format =
expect "--format=csv" tolvane-extract --format=c
expect "sample.usedcar" tolvane-extract -o . sam
expect "body.txt" tolvane-extract -b bo
expect "" tolvane-extract --sections ""
# After "--" a word with a dash is a file name, not an option.
expect "" tolvane-extract -- --f
mkdir -p "${TMPDIR:-/tmp}/tolvane-completion-$$/sub" && touch "${TMPDIR:-/tmp}/tolvane-completion-$$/file"
expect "${TMPDIR:-/tmp}/tolvane-completion-$$/sub" tolvane-extract -o "${TMPDIR:-/tmp}/tolvane-completion-$$/"
rm -rf "${TMPDIR:-/tmp}/tolvane-completion-$$"
expect "--base --bodylist" tolvane-pack --b
expect "--in-place" tolvane-pack --base sample.usedcar --in
expect "--dry-run" tolvane-pack -q --d
expect "--version" tolvane-pack --v
expect "-o" tolvane-pack -o
expect "sample.usedcar" tolvane-pack --base sam
expect "sample.usedcar" tolvane-pack --base = sam
expect "--base=sample.usedcar" tolvane-pack --base=sam
expect "sample.usedcar" tolvane-pack --base sample.usedcar -o sam
expect "body.txt" tolvane-pack --bodylist bo
expect "body.txt" tolvane-pack --base sample.usedcar --dry-run bo
expect "" tolvane-pack --base sample.usedcar -- --d
mkdir -p "${TMPDIR:-/tmp}/tolvane-completion-$$/edits" && touch "${TMPDIR:-/tmp}/tolvane-completion-$$/03.csv"
expect "${TMPDIR:-/tmp}/tolvane-completion-$$/03.csv ${TMPDIR:-/tmp}/tolvane-completion-$$/edits" \
    tolvane-pack --dry-run "${TMPDIR:-/tmp}/tolvane-completion-$$/"
rm -rf "${TMPDIR:-/tmp}/tolvane-completion-$$"
for program in tolvane-extract tolvane-pack; do
    [[ $(complete -p "$program") == *"-F _${program//-/_}"* ]] || { echo "FAIL: $program not registered"; failed=1; }
done
[[ $failed -eq 0 ]] && echo "completion offers what it should"
exit $failed
