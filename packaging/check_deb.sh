#!/usr/bin/env bash
# Builds the .deb from a configured and built tree and checks what is in it:
# the control fields, every file that must be there, the desktop entry (with
# desktop-file-validate), the man page (with man's warnings), and that the
# packaged tool runs; with PAGE, the browser page too, as it was built.
#   bash packaging/check_deb.sh BUILD_DIR SCRATCH_DIR SAMPLE_DATABASE [PAGE]
set -euo pipefail
build=$1
scratch=$2
sample=$3
page=${4:-}

rm -rf "$scratch"
mkdir -p "$scratch"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; exit 1; }
debs=("$scratch"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "expected one .deb, got: ${debs[*]}"; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"

failed=0
fail() { echo "FAIL: $*"; failed=1; }

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == tolvane ]] || fail "Package is '$(field Package)'"
[[ -n $(field Version) ]] || fail "no Version"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] || fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
echo "depends: $depends"
for lib in libqt6widgets6 libnettle8 libstdc++6 libc6; do
    [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib"
done

dpkg-deb -c "$deb" | awk '{print $6}' >"$scratch/contents"
for path in ./usr/bin/tolvane ./usr/bin/tolvane-extract ./usr/bin/tolvane-pack ./usr/bin/tolvane-diff \
    ./usr/share/applications/tolvane.desktop \
    ./usr/share/icons/hicolor/48x48/apps/tolvane.png \
    ./usr/share/icons/hicolor/scalable/apps/tolvane.svg \
    ./usr/share/man/man1/tolvane-extract.1.gz ./usr/share/man/man1/tolvane.1.gz \
    ./usr/share/bash-completion/completions/tolvane-extract \
    ./usr/share/bash-completion/completions/tolvane-pack \
    ./usr/share/man/man1/tolvane-pack.1.gz ./usr/share/man/man1/tolvane-diff.1.gz \
    ./usr/share/bash-completion/completions/tolvane-diff ./usr/share/doc/tolvane/patch.schema.json \
    ./usr/share/doc/tolvane/copyright ./usr/share/doc/tolvane/changelog.gz \
    ./usr/share/doc/tolvane/format.md ./usr/share/doc/tolvane/ucar.ksy \
    ./usr/share/doc/tolvane/examples/sample.usedcar ./usr/share/doc/tolvane/examples/body.txt; do
    grep -qxF "$path" "$scratch/contents" || fail "missing $path"
done
if [[ -n $page ]]; then
    grep -qxF ./usr/share/tolvane/tolvane.html "$scratch/contents" || fail "missing ./usr/share/tolvane/tolvane.html"
fi
# The examples' data only, not the program that makes it.
if grep -E '^\./usr/share/doc/tolvane/examples/.*\.(cpp|cmake)$|/examples/CMakeLists\.txt$' "$scratch/contents"; then
    fail "the examples' sources above are packaged"
fi
# Nothing from the build or the tests belongs in it.
if grep -vE '^\./usr/(bin|share/(applications|icons|man|doc|bash-completion|tolvane))(/|$)|^\./(usr/(share/)?)?$' "$scratch/contents"; then
    fail "unexpected files above"
fi

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
if [[ -n $page ]]; then
    cmp "$page" "$root/usr/share/tolvane/tolvane.html" || fail "the packaged page is not the one built"
fi
desktop-file-validate "$root/usr/share/applications/tolvane.desktop" || fail "desktop entry"
grep -qx 'Exec=tolvane' "$root/usr/share/applications/tolvane.desktop" || fail "desktop Exec"
grep -q '^Keywords=.' "$root/usr/share/applications/tolvane.desktop" || fail "desktop entry has no Keywords"
for page in tolvane-extract:--format tolvane-pack:--patch tolvane-diff:--format tolvane:'Pick output folder'; do
    name=${page%%:*}
    warnings=$(man --warnings -E UTF-8 -l "$root/usr/share/man/man1/$name.1.gz" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "$name man page warnings: $warnings"
    man -E UTF-8 -l "$root/usr/share/man/man1/$name.1.gz" 2>/dev/null | grep -q -- "${page#*:}" ||
        fail "$name man page does not render"
    # The footer names the package's version.
    zcat "$root/usr/share/man/man1/$name.1.gz" | head -1 | grep -qF "\"Tolvane $(field Version)\"" ||
        fail "$name man page's footer: $(zcat "$root/usr/share/man/man1/$name.1.gz" | head -1)"
done
# The licence in the copyright file is the root LICENSE's, word for word.
licence=$(dirname "$0")/../LICENSE
diff <(sed -n '5,$p' "$licence") \
    <(awk '/^License: Expat$/ { text = ""; next } { text = text $0 "\n" } END { printf "%s", text }' \
        "$root/usr/share/doc/tolvane/copyright" | sed -e 's/^ //' -e 's/^\.$//') >/dev/null || fail "copyright's licence text differs from LICENSE"
zcat "$root/usr/share/doc/tolvane/changelog.gz" | head -1 | grep -qF "tolvane ($(field Version))" ||
    fail "changelog's first entry is not version $(field Version)"
[[ $(field Maintainer) != *example.invalid* ]] || fail "placeholder maintainer"
# Debian's own package checker: any error or warning fails.
lintian_status=0
lintian --pedantic --display-info "$deb" >"$scratch/lintian.log" 2>&1 || lintian_status=$?
cat "$scratch/lintian.log"
[[ $lintian_status -le 1 ]] || fail "lintian did not run (status $lintian_status)"
if grep -E '^(E|W): ' "$scratch/lintian.log" >/dev/null; then
    fail "lintian reports errors or warnings"
fi
# The packaged completion loads and offers the formats.
formats=$(bash -c 'source "$1"; COMP_WORDS=(tolvane-extract --format ""); COMP_CWORD=2
    _tolvane_extract; echo "${COMPREPLY[*]}"' _ "$root/usr/share/bash-completion/completions/tolvane-extract")
[[ $formats == "text csv json jsonl" ]] || fail "packaged completion offers '$formats'"
packOptions=$(bash -c 'source "$1"; COMP_WORDS=(tolvane-pack --in); COMP_CWORD=1
    _tolvane_pack; echo "${COMPREPLY[*]}"' _ "$root/usr/share/bash-completion/completions/tolvane-pack")
[[ $packOptions == "--in-place" ]] || fail "packaged pack completion offers '$packOptions'"
# The window program answers --help and --version without a display.
windowVersion=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$root/usr/bin/tolvane" --version) ||
    fail "tolvane --version failed"
[[ $windowVersion == "tolvane $(field Version)" ]] || fail "window program says '$windowVersion'"
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$root/usr/bin/tolvane" --help |
    grep -q '^Usage: tolvane ' || fail "tolvane --help"
version=$("$root/usr/bin/tolvane-extract" --version)
[[ $version == "tolvane-extract $(field Version)" ]] || fail "tool says '$version'"
for examples in "$sample" "$root/usr/share/doc/tolvane/examples/sample.usedcar"; do
    "$root/usr/bin/tolvane-extract" --info "$examples" | grep -q '^4 sections, 176 entries' ||
        fail "packaged tool cannot read $examples"
done
cmp -s "$(dirname "$sample")/body.txt" "$root/usr/share/doc/tolvane/examples/body.txt" ||
    fail "packaged body.txt differs from the examples'"
# The packaged packer gives back the sample from its unchanged extraction.
rm -rf "$scratch/csv" && mkdir -p "$scratch/csv"
"$root/usr/bin/tolvane-extract" -q --format csv -o "$scratch/csv" "$sample" ||
    fail "packaged tool cannot extract the sample"
"$root/usr/bin/tolvane-pack" -q --base "$sample" -o "$scratch/packed" "$scratch/csv" &&
    cmp -s "$sample" "$scratch/packed" || fail "packaged tolvane-pack does not give the sample back"

# The packaged diff finds the sample the same as itself.
"$root/usr/bin/tolvane-diff" -q "$sample" "$sample" || fail "packaged tolvane-diff differs the sample"
[[ $failed -eq 0 ]] && echo "package contents as expected"
exit $failed
