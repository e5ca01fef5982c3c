#!/usr/bin/env bash
# The bash completion of tolvane-extract, driven as bash drives it: the words
# of a line, the one being completed, and what it offers.
#   bash check_completion.sh COMPLETION_SCRIPT EXAMPLES_DIR
set -uo pipefail
source "$1"
cd "$2" || exit 1
failed=0
# expect "WANTED" WORD...: completes the last word.
expect() {
    local wanted=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    _tolvane_extract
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
[[ $(complete -p tolvane-extract) == *"-F _tolvane_extract"* ]] || { echo "FAIL: not registered"; failed=1; }
[[ $failed -eq 0 ]] && echo "completion offers what it should"
exit $failed
