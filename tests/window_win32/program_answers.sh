#!/usr/bin/env bash
# The window program's --help and --version under Wine: answered on its
# standard output with CR LF line ends, exit status 0, and no window (the
# program would wait for one to be closed). Any other word is ignored.
#   program_answers.sh VERSION EMULATOR... PROGRAM
set -uo pipefail
version=$1
shift
failures=0
fail() {
    echo "program_answers: $*" >&2
    failures=$((failures + 1))
}
# Standard output as bytes, CR shown as \r; the status after it.
run() {
    local out status
    out=$(timeout 60 "$@" 2>/dev/null | od -An -c | tr -s ' \n' ' ')
    status=${PIPESTATUS[0]}
    echo "$status:$out"
}
expected=$(printf 'tolvane %s\r\n' "$version" | od -An -c | tr -s ' \n' ' ')
for args in "--version" "-V" "a.usedcar --version"; do
    # shellcheck disable=SC2086
    got=$(run "$@" $args)
    [[ $got == "0:$expected" ]] || fail "tolvane $args: got '$got', expected '0:$expected'"
done
help=$(timeout 60 "$@" --help 2>/dev/null)
status=$?
((status == 0)) || fail "tolvane --help: status $status"
[[ ${help%%$'\r'*} == "Usage: tolvane [--help | --version]" ]] ||
    fail "tolvane --help starts with '${help%%$'\n'*}'"
for args in "-h" "/?"; do
    other=$(timeout 60 "$@" "$args" 2>/dev/null)
    [[ $other == "$help" ]] || fail "tolvane $args is not the help of --help"
done
if ((failures > 0)); then
    exit 1
fi
echo "program_answers: --version, --help, -h and /? answered"
