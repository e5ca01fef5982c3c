#!/usr/bin/env bash
# The Debian package's window program, run as a user who cannot write beside
# it: the .deb is built from a built tree, unpacked into a temporary folder
# and made read-only there, and its usr/bin/tolvane is started under Xvfb as
# the user nobody (when run as root, as CI does; as the calling user
# otherwise). Driven with xdotool as a person would: Source, the sample
# database typed into Qt's own file dialog, Extract, then the folder dialog
# "Pick output folder", where a folder of nobody's is typed. The section files
# must appear there, byte for byte those of tolvane-extract, and nowhere
# else; a second Source and Extract must not ask again. Leaves screenshots in
# BUILD_DIR/package-smoke/ when a step fails.
#   cmake --build build && bash scripts/package-smoke.sh [BUILD_DIR]
# BUILD_DIR defaults to build/. Needs: cpack, dpkg-deb, Xvfb, xdotool,
# setpriv (util-linux), and imagemagick (import) for the screenshots.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(cd "${1:-$root/build}" && pwd)
sample=$root/examples/sample.usedcar
shots=$build/package-smoke

say() { echo "package-smoke: $*"; }
fail() {
    echo "package-smoke: FAILED: $*" >&2
    if [[ -n ${DISPLAY:-} ]] && command -v import >/dev/null; then
        mkdir -p "$shots"
        timeout 10 import -window root "$shots/failure.png" 2>/dev/null &&
            echo "package-smoke: screen at the failure: $shots/failure.png" >&2
    fi
    exit 1
}

for tool in cpack dpkg-deb Xvfb xdotool setpriv; do
    command -v "$tool" >/dev/null || fail "$tool is missing"
done
[[ -f $build/CPackConfig.cmake ]] || fail "$build is not a configured build tree"
[[ -x $build/cli/tolvane-extract ]] || fail "$build/cli/tolvane-extract is missing: build first"

work=$(mktemp -d /tmp/tolvane-package-smoke-XXXXXX)
xvfb_pid=
app_pid=
cleanup() {
    # Only what this script started: its program and its X server.
    [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null || true
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
    if [[ -z ${TOLVANE_SMOKE_KEEP:-} ]]; then
        chmod -R u+w "$work" 2>/dev/null || true
        rm -rf "$work"
    else
        echo "package-smoke: kept $work" >&2
    fi
}
trap cleanup EXIT

# Polls a condition every 0.1 s for at most $1 seconds.
wait_for() {
    local limit=$1
    shift
    local end=$((SECONDS + limit))
    until "$@"; do
        ((SECONDS < end)) || return 1
        sleep 0.1
    done
}

# Every xdotool call is bounded: a lost X server must not hang the script.
xdo() { timeout 10 xdotool "$@"; }
window_of() { xdo search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true; }
has_window() { [[ -n $(window_of "$1") ]]; }
no_window() { [[ -z $(window_of "$1") ]]; }
section_files() { find "$1" -maxdepth 1 -name '[0-9][0-9]*.txt' -printf '%f\n' | sort; }

# The program runs as nobody when this runs as root; otherwise as the caller,
# whom the read-only tree stops just as well.
if [[ $(id -u) -eq 0 ]]; then
    as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
    owner=nobody:$(id -gn nobody)
else
    as_user=()
    owner=$(id -un):$(id -gn)
fi

# mktemp's folder is the caller's alone: let the program's user through.
chmod 755 "$work"
mkdir -p "$work/deb" "$work/pkg" "$work/data" "$work/home" "$work/out" "$work/expected"

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack could not build the package"; }
debs=("$work"/deb/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one .deb, got: ${debs[*]}"
dpkg-deb -x "${debs[0]}" "$work/pkg" || fail "dpkg-deb -x"
program=$work/pkg/usr/bin/tolvane
[[ -x $program ]] || fail "the package has no usr/bin/tolvane"
chmod -R a-w "$work/pkg"
say "unpacked $(basename "${debs[0]}") read-only into $work/pkg"

# The database where the program's user can read it, a home and the output
# folder that it owns.
cp "$sample" "$work/data/sample.usedcar"
chmod 755 "$work/data"
chmod 644 "$work/data/sample.usedcar"
mkdir -p "$work/home/runtime"
chown -R "$owner" "$work/home" "$work/out"
chmod 700 "$work/home/runtime"

# What the user can and cannot do there, checked before the program relies
# on it.
run_as() { "${as_user[@]}" env -i PATH=/usr/bin:/bin HOME="$work/home" "$@"; }
run_as test -r "$work/data/sample.usedcar" || fail "the program's user cannot read the database"
run_as test -x "$program" || fail "the program's user cannot run $program"
run_as touch "$work/out/.check" || fail "the program's user cannot write $work/out"
rm -f "$work/out/.check"
run_as touch "$work/home/.check" || fail "the program's user cannot write its home"
rm -f "$work/home/.check"
if run_as touch "$work/pkg/usr/bin/.check" 2>/dev/null; then
    fail "the program's user can write into the unpacked usr/bin: nothing would be tested"
fi

"$build/cli/tolvane-extract" -q -o "$work/expected" "$sample" || fail "tolvane-extract"
mapfile -t expected < <(section_files "$work/expected")
((${#expected[@]} > 0)) || fail "tolvane-extract wrote no section file"
same_files() {
    local name
    [[ $(section_files "$1") == "$(section_files "$work/expected")" ]] || return 1
    for name in "${expected[@]}"; do
        cmp -s "$work/expected/$name" "$1/$name" || return 1
    done
}

started=$SECONDS
# Xvfb picks a free display number and writes it to fd 3; -ac lets the other
# user connect.
exec 3<> >(:)
Xvfb -displayfd 3 -ac -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=
read -r -t 20 display <&3 || fail "Xvfb did not start"
exec 3>&-
export DISPLAY=:$display

# An empty platform theme: Qt's own file dialog, which xdotool can type into.
(cd "$work/home" && exec "${as_user[@]}" env -i PATH=/usr/bin:/bin HOME="$work/home" \
    XDG_RUNTIME_DIR="$work/home/runtime" DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb \
    QT_QPA_PLATFORMTHEME= LANG=C.UTF-8 "$program") >"$work/app.log" 2>&1 &
app_pid=$!

wait_for 30 has_window '^ Tolvane$' || fail "the window did not appear ($(cat "$work/app.log"))"
form=$(window_of '^ Tolvane$')
say "window up after $((SECONDS - started)) s, running as $(ps -o user= -p "$app_pid")"

# Button centres at 96 dpi, scaled by the window's width should Qt scale it.
eval "$(xdo getwindowgeometry --shell "$form")"
click() { # x y at 96 dpi, inside the window
    xdo mousemove --window "$form" $(($1 * WIDTH / 203)) $(($2 * HEIGHT / 93)) click 1
}

# Types into the dialog's focused name box, then presses Return until the
# dialog closes: Return may first only close the name box's completion list.
answer_dialog() { # title text
    local dialog
    dialog=$(window_of "$1")
    xdo windowfocus "$dialog" 2>/dev/null || true
    sleep 0.3
    xdo key --clearmodifiers ctrl+a
    xdo type --delay 10 "$2"
    for _ in 1 2 3; do
        sleep 0.3
        xdo key --clearmodifiers Return
        wait_for 5 no_window "$1" && return 0
    done
    return 1
}

load_sample() {
    click 53 20
    wait_for 30 has_window '^Pick usedcar database$' || fail "Source opened no file dialog"
    answer_dialog '^Pick usedcar database$' "$work/data/sample.usedcar" ||
        fail "the file dialog did not take $work/data/sample.usedcar"
    # A failed load would show a message box titled as the program.
    sleep 0.5
    has_window '^tolvane$' && fail "a message box came up after Source"
    return 0
}

load_sample
say "the sample database loaded through Qt's file dialog"

click 149 52
wait_for 30 has_window '^Pick output folder$' ||
    fail "Extract asked for no output folder, though the program's folder is read-only"
answer_dialog '^Pick output folder$' "$work/out" || fail "the folder dialog did not take $work/out"
wait_for 30 same_files "$work/out" ||
    fail "the section files in $work/out are not those of tolvane-extract: $(section_files "$work/out")"
say "Extract asked for the output folder; ${#expected[@]} files written to it, the same bytes"

# Nothing anywhere else: not beside the program, not in the home (the
# program's current folder), not beside the database.
strays=$(find "$work/pkg" "$work/home" "$work/data" -name '[0-9][0-9]*.txt' | head)
[[ -z $strays ]] || fail "section files outside the chosen folder: $strays"

# The folder is kept: a second run writes there without asking.
find "$work/out" -name '[0-9][0-9]*.txt' -delete
load_sample
click 149 52
wait_for 30 same_files "$work/out" || fail "the second Extract wrote nothing into $work/out"
has_window '^Pick output folder$' && fail "the second Extract asked for the folder again"
say "the second run used the same folder without asking"

kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
app_pid=
say "passed in $((SECONDS - started)) s"
