#!/usr/bin/env bash
# The Windows window program driven from outside, as a person would: under
# Xvfb and Wine, Tolvane.exe is started from a temporary folder; its client
# area, place, focus and tab order are checked, a missing database gives its
# message box, then Source is pressed, the example database's path is typed
# into the open-file dialog, Extract is pressed, and the section files that
# appear beside the program must be byte for byte those that the Linux
# tolvane-extract writes; Alt+F4 ends it. The Windows tolvane-extract.exe is
# held to the same bytes, and the window is measured again at 144 dpi.
# Started once more from C:\Program Files, Extract must ask for the output
# folder and write there.
# Leaves screenshots in build-windows/smoke/.
#   bash scripts/windows.sh && bash scripts/windows-smoke.sh
# Needs: wine, xvfb, xdotool, x11-utils (xprop), imagemagick (import), and a
# Linux tolvane-extract (build/ or build-lin/, else one is built into
# build-smoke-linux/).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
win=${TOLVANE_WINDOWS_BUILD:-$root/build-windows}
database=$root/examples/sample.usedcar
shots=$win/smoke

for tool in wine wineboot wineserver Xvfb xdotool xprop import; do
    command -v "$tool" >/dev/null || { echo "windows-smoke: $tool is missing" >&2; exit 1; }
done
for exe in "$win/ui/Tolvane.exe" "$win/cli/tolvane-extract.exe"; do
    [[ -f $exe ]] || { echo "windows-smoke: $exe is missing: run scripts/windows.sh" >&2; exit 1; }
done

linux_extract=${TOLVANE_LINUX_EXTRACT:-}
if [[ -z $linux_extract ]]; then
    for candidate in "$root/build/cli/tolvane-extract" "$root/build-lin/cli/tolvane-extract"; do
        if [[ -x $candidate ]]; then
            linux_extract=$candidate
            break
        fi
    done
fi
if [[ -z $linux_extract ]]; then
    cmake -S "$root" -B "$root/build-smoke-linux" -DCMAKE_BUILD_TYPE=Release \
        -DTOLVANE_BUILD_UI=OFF -DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_BENCH=OFF >/dev/null
    cmake --build "$root/build-smoke-linux" --target tolvane-extract -j"$(nproc)" >/dev/null
    linux_extract=$root/build-smoke-linux/cli/tolvane-extract
fi

work=$(mktemp -d /tmp/tolvane-smoke-XXXXXX)
xvfb_pid=
app_pid=
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    # Only what this script started: its program, its prefix's wineserver,
    # its X server.
    [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
    [[ -n ${TOLVANE_SMOKE_KEEP:-} ]] || rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "windows-smoke: FAILED: $*" >&2
    if [[ -n ${DISPLAY:-} ]]; then
        mkdir -p "$shots"
        import -window root "$shots/failure.png" 2>/dev/null &&
            echo "windows-smoke: screen at the failure: $shots/failure.png" >&2
    fi
    exit 1
}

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

# Mapped windows only: Wine makes a form's X window when the form is made,
# at its design size, and maps it once Show has sized it for the dpi.
window_of() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
has_window() { [[ -n $(window_of "$1") ]]; }
no_window() { [[ -z $(window_of "$1") ]]; }

# The expected bytes.
mkdir -p "$work/expected" "$work/app" "$work/cli"
"$linux_extract" -q -o "$work/expected" "$database"
mapfile -t expected < <(cd "$work/expected" && ls)
((${#expected[@]} > 0)) || fail "the Linux tool wrote no section file"

same_files() {
    local dir=$1 name
    for name in "${expected[@]}"; do
        cmp -s "$work/expected/$name" "$dir/$name" || return 1
    done
}

# Z: is the Linux root in every Wine prefix.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

started=$SECONDS
# A display of our own, before any Wine process: the first one fixes the
# display of the whole Wine session. Xvfb picks a free number and writes it
# to fd 3.
exec 3<> >(:)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=
read -r -t 20 display <&3 || fail "Xvfb did not start"
exec 3>&-
export DISPLAY=:$display

mkdir -p "$WINEPREFIX"
wineboot -i >/dev/null 2>&1 || fail "wineboot"
wineserver -w

# The Windows command-line tool first: same bytes, no window needed.
wine "$win/cli/tolvane-extract.exe" -q -o "$(winpath "$work/cli")" "$(winpath "$database")" ||
    fail "tolvane-extract.exe exited with $?"
same_files "$work/cli" || fail "tolvane-extract.exe wrote other bytes than the Linux tool"
echo "windows-smoke: tolvane-extract.exe wrote ${#expected[@]} files, the same bytes"

cp "$win/ui/Tolvane.exe" "$work/app/"
(cd "$work/app" && exec wine Tolvane.exe) >"$work/app.log" 2>&1 &
app_pid=$!

# Window titles: the form's caption has a leading space; the dialog's is its
# Title; a message box carries the program's title.
wait_for 60 has_window '^ Tolvane$' || fail "the window did not appear"
form=$(window_of '^ Tolvane$')
echo "windows-smoke: window up after $((SECONDS - started)) s"

# The client area is 203 x 93 at 96 dpi, centred on the 1024 x 768 screen
# (the frame is centred, so the client sits a caption's height lower).
eval "$(xdotool getwindowgeometry --shell "$form")"
((WIDTH == 203 && HEIGHT == 93)) || fail "client area ${WIDTH}x${HEIGHT}, not 203x93"
((X >= 405 && X <= 415 && Y >= 330 && Y <= 360)) || fail "window at $X,$Y, not centred"
# What Wine asks of a window manager: a fixed size, moving and closing only
# (Motif functions 0x24: no resizing, no minimize or maximize box), and the
# icon resource in the two sizes it takes.
hints=$(xprop -id "$form" WM_NORMAL_HINTS _MOTIF_WM_HINTS _NET_WM_ICON)
grep -q 'minimum size: 203 by 93' <<<"$hints" && grep -q 'maximum size: 203 by 93' <<<"$hints" ||
    fail "the window is not of fixed size: $(grep size <<<"$hints")"
grep -Eq '^_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x[0-9a-f]+, 0x24,' <<<"$hints" ||
    fail "the window offers more than move and close: $(grep MOTIF <<<"$hints")"
grep -q 'Icon (32 x 32)' <<<"$hints" && grep -q 'Icon (16 x 16)' <<<"$hints" ||
    fail "the window has no icon from the resource"
echo "windows-smoke: 203x93 client area, centred, fixed size, close box only, icon"

# The keyboard first: the focus starts on Source (tab order 0), Tab moves it
# to Bodylist (tab order 1), Space presses the focused button, Escape cancels
# a dialog and leaves everything as it was.
xdotool key --clearmodifiers space
wait_for 30 has_window '^Pick usedcar database$' || fail "Space on the first control opened no Source dialog"
xdotool key --clearmodifiers Escape
wait_for 30 no_window '^Pick usedcar database$' || fail "Escape did not cancel the Source dialog"
xdotool key --clearmodifiers Tab space
wait_for 30 has_window '^Pick Bodylist$' || fail "Tab then Space opened no Bodylist dialog"
xdotool key --clearmodifiers Escape
wait_for 30 no_window '^Pick Bodylist$' || fail "Escape did not cancel the Bodylist dialog"
has_window '^Tolvane$' && fail "a message box came up after a cancelled dialog"
echo "windows-smoke: focus and tab order as laid out; cancelled dialogs change nothing"

# Positions inside the client area, at 96 dpi: Source at (16, 8), Extract at
# (112, 40), both 75 x 25. Unmanaged X windows under Xvfb are the client area.
# A typed name of a missing file comes back from the dialog (no existence
# check there) and fails to load: one message box with the program's title,
# which Enter closes.
xdotool mousemove --window "$form" 53 20 click 1
wait_for 30 has_window '^Pick usedcar database$' || fail "the Source dialog did not open"
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 5 "$(winpath "$work/missing.usedcar")"
xdotool key Return
wait_for 30 has_window '^Tolvane$' || fail "no message box for a missing database"
no_window '^Pick usedcar database$' || fail "the dialog refused a missing file's name"
mkdir -p "$shots"
import -window root "$shots/message-box.png"
xdotool key --clearmodifiers Return
wait_for 30 no_window '^Tolvane$' || fail "Enter did not close the message box"
echo "windows-smoke: a missing database gives one message box titled Tolvane"

xdotool mousemove --window "$form" 53 20 click 1
wait_for 30 has_window '^Pick usedcar database$' || fail "the Source dialog did not open"
# The file-name box has the focus with ".usedcar.in" selected: type over it.
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 5 "$(winpath "$database")"
xdotool key Return
wait_for 30 no_window '^Pick usedcar database$' || fail "the Source dialog did not close"
has_window '^Tolvane$' && fail "a message box came up after Source"

# A click that lands while the load still runs is dropped by design: click
# again while nothing has been written.
for attempt in 1 2 3; do
    xdotool mousemove --window "$form" 149 52 click 1
    if wait_for 10 test -f "$work/app/${expected[-1]}"; then
        break
    fi
    ((attempt < 3)) || fail "pressing Extract wrote no section files"
done
wait_for 30 same_files "$work/app" ||
    fail "the section files differ from the Linux tool's: $(cd "$work/app" && ls)"
has_window '^Tolvane$' && fail "a message box came up after Extract"
for name in "$work/app"/*.txt; do
    [[ -f $work/expected/$(basename "$name") ]] || fail "unexpected file $(basename "$name")"
done
mkdir -p "$shots"
import -window root "$shots/after-extract.png"
echo "windows-smoke: Tolvane.exe wrote ${#expected[@]} files beside itself, the same bytes"

# Alt+F4 closes the window, which ends the program.
xdotool key --window "$form" --clearmodifiers alt+F4 2>/dev/null || true
if wait_for 15 bash -c "! kill -0 $app_pid 2>/dev/null"; then
    wait "$app_pid" && status=0 || status=$?
    app_pid=
    ((status == 0)) || fail "Tolvane.exe exited with $status"
    echo "windows-smoke: the window closed and the program ended"
else
    fail "Tolvane.exe did not end after Alt+F4"
fi
# At 144 dpi the same window is half as large again, from the same 96-dpi
# layout.
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1 ||
    fail "cannot set the dpi"
wineserver -w
(cd "$work/app" && exec wine Tolvane.exe) >>"$work/app.log" 2>&1 &
app_pid=$!
wait_for 60 has_window '^ Tolvane$' || fail "the window did not appear at 144 dpi"
form=$(window_of '^ Tolvane$')
eval "$(xdotool getwindowgeometry --shell "$form")"
((WIDTH == 305 && HEIGHT == 140)) || fail "client area ${WIDTH}x${HEIGHT} at 144 dpi, not 305x140"
import -window root "$shots/at-144-dpi.png"
xdotool key --window "$form" --clearmodifiers alt+F4 2>/dev/null || true
wait_for 15 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "Tolvane.exe did not end at 144 dpi"
app_pid=
echo "windows-smoke: at 144 dpi the client area is 305x140"

# Installed under C:\Program Files, a system program folder (Wine, run as
# root, could write there): Extract asks for a folder instead, opening at the
# database's folder, and the files go where the dialog was sent.
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1 ||
    fail "cannot set the dpi back"
wineserver -w
installed=$WINEPREFIX/drive_c/Program\ Files/Tolvane
mkdir -p "$installed" "$work/chosen"
cp "$win/ui/Tolvane.exe" "$installed/"
(cd "$installed" && exec wine Tolvane.exe) >>"$work/app.log" 2>&1 &
app_pid=$!
wait_for 60 has_window '^ Tolvane$' || fail "the window did not appear from C:\Program Files"
form=$(window_of '^ Tolvane$')
xdotool mousemove --window "$form" 53 20 click 1
wait_for 30 has_window '^Pick usedcar database$' || fail "the Source dialog did not open"
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 5 "$(winpath "$database")"
xdotool key Return
wait_for 30 no_window '^Pick usedcar database$' || fail "the Source dialog did not close"
asked=
for attempt in 1 2 3; do
    xdotool mousemove --window "$form" 149 52 click 1
    if wait_for 10 has_window '^Pick output folder$'; then
        asked=1
        break
    fi
done
[[ -n $asked ]] || fail "Extract from C:\Program Files asked for no output folder"
import -window root "$shots/output-folder.png"
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 5 "$(winpath "$work/chosen")"
xdotool key Return
wait_for 30 no_window '^Pick output folder$' || fail "the folder dialog did not take the folder"
wait_for 30 same_files "$work/chosen" ||
    fail "the section files in the chosen folder differ: $(cd "$work/chosen" && ls)"
compgen -G "$installed/*.txt" >/dev/null && fail "section files beside the program in C:\Program Files"
has_window '^Tolvane$' && fail "a message box came up after Extract"
xdotool key --window "$form" --clearmodifiers alt+F4 2>/dev/null || true
wait_for 15 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "Tolvane.exe did not end"
app_pid=
echo "windows-smoke: from C:\Program Files, Extract asked for a folder and wrote ${#expected[@]} files there"

echo "windows-smoke: passed in $((SECONDS - started)) s; screenshot $shots/after-extract.png"
