#!/usr/bin/env bash
# scripts/install-deps.sh against stand-ins for id, dpkg-query, apt-get and
# sudo on a PATH of their own: which set each call asks for, and what a user
# without root and without sudo is told. Nothing is installed.
#   install_deps_test.sh SOURCE_DIR SCRATCH_DIR
set -uo pipefail
script=$1/scripts/install-deps.sh
scratch=$2
bash=$(command -v bash)
rm -rf "$scratch"
mkdir -p "$scratch/bin"
grep=$(command -v grep)
ln -s "$grep" "$scratch/bin/grep"
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# uid: what id -u says; installed: yes or no for every package; sudo: with
# or without a sudo on the PATH. Sets out, err, status, and calls (what
# apt-get was run with, one call a line, "sudo " before it through sudo).
run() {
    local uid=$1 installed=$2 sudo=$3
    shift 3
    rm -f "$scratch/bin/sudo" "$scratch/calls"
    printf '#!%s\n[[ $1 == -u ]] && echo %s\n' "$bash" "$uid" >"$scratch/bin/id"
    if [[ $installed == yes ]]; then
        printf '#!%s\necho -n "install ok installed"\n' "$bash" >"$scratch/bin/dpkg-query"
    else
        printf '#!%s\nexit 1\n' "$bash" >"$scratch/bin/dpkg-query"
    fi
    printf '#!%s\necho "apt-get $*" >>"%s/calls"\n' "$bash" "$scratch" >"$scratch/bin/apt-get"
    if [[ $sudo == sudo ]]; then
        printf '#!%s\necho -n "sudo " >>"%s/calls"; "$@"\n' "$bash" "$scratch" >"$scratch/bin/sudo"
    fi
    chmod +x "$scratch"/bin/*
    out=$(env -u CI PATH="$scratch/bin" "$bash" "$script" "$@" 2>"$scratch/err")
    status=$?
    err=$(<"$scratch/err")
    calls=$(cat "$scratch/calls" 2>/dev/null)
}

expect() { # what, expected, actual
    [[ $2 == "$3" ]] || fail "$1: expected [$2], got [$3]"
}

run_set="build-essential cmake pkgconf qt6-base-dev libxkbcommon-dev nlohmann-json3-dev libcli11-dev nettle-dev"

# Not root, no sudo: the missing packages and the commands to run as root,
# and nothing run.
run 1000 no none --run
expect "no sudo, --run: status" 1 "$status"
expect "no sudo, --run: message" "install-deps.sh: these packages are missing: $run_set
Installing them needs root, and there is no sudo here. As root, run:
  apt-get update
  apt-get install -y --no-install-recommends $run_set
then run this command again." "$err"
expect "no sudo, --run: apt-get calls" "" "$calls"

# The Windows set's packages are installed with their recommends, on a line
# of their own.
run 1000 no none --windows
expect "no sudo, --windows: status" 1 "$status"
[[ $err == *$'\n  apt-get install -y g++-mingw-w64-x86-64-posix googletest wine wine64 '* ]] ||
    fail "no sudo, --windows: no line for the Windows set in [$err]"

# Through sudo: the main job's set only, none of the tests' packages.
run 1000 no sudo --run
expect "sudo, --run: status" 0 "$status"
expect "sudo, --run: apt-get calls" "sudo apt-get update
sudo apt-get install -y --no-install-recommends $run_set" "$calls"

# As root, the whole set: the main job's and the tests' (Node.js too, as
# there is none on this PATH).
run 0 no none
expect "root: status" 0 "$status"
install=$(echo "$calls" | sed -n 2p)
[[ $install == "apt-get install -y --no-install-recommends $run_set "* ]] ||
    fail "root: not the main job's set first: [$install]"
for p in libgtest-dev clang-14 lintian python3-pandas jq nodejs npm; do
    [[ " $install " == *" $p "* ]] || fail "root: $p not installed by the whole set: [$install]"
done

# Everything there: nothing run, whoever asks.
run 1000 yes none
expect "all installed: status" 0 "$status"
expect "all installed: apt-get calls" "" "$calls"
expect "all installed: message" "" "$err$out"

run 1000 no none --run --windows
expect "--run with --windows: status" 2 "$status"
run 1000 no none --run --web
expect "--run with --web: status" 2 "$status"

# The browser page's set, with the Windows one or alone, beside the tests'.
for sets in "--web" "--windows --web"; do
    run 0 no none $sets
    expect "root, $sets: status" 0 "$status"
    install=$(echo "$calls" | sed -n 2p)
    for p in emscripten chromium chromium-driver python3-selenium libgtest-dev; do
        [[ " $install " == *" $p "* ]] || fail "root, $sets: $p not installed: [$install]"
    done
done
run 0 no none
[[ " $(echo "$calls" | sed -n 2p) " != *" emscripten "* ]] || fail "root: emscripten installed without --web"

if ((failures)); then
    echo "$failures failed"
    exit 1
fi
echo "install-deps.sh: every case as expected"
