#!/usr/bin/env bash
# Packs the Windows programs and the README into one zip for people who take
# the tool without building it, then checks that the zip holds exactly those
# three files with the bytes that were built.
#   bash scripts/windows.sh && bash scripts/windows-zip.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
win=${TOLVANE_WINDOWS_BUILD:-$root/build-windows}
version=$(sed -n 's/^project(Tolvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "windows-zip: no version in CMakeLists.txt" >&2; exit 1; }
name=tolvane-$version-win64
zip=$win/$name.zip

files=("$win/ui/Tolvane.exe" "$win/cli/tolvane-extract.exe" "$root/README.md")
for f in "${files[@]}"; do
    [[ -f $f ]] || { echo "windows-zip: $f is missing: run scripts/windows.sh" >&2; exit 1; }
done

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
cp "${files[@]}" "$stage/$name/"
rm -f "$zip"
(cd "$stage" && cmake -E tar cf "$zip" --format=zip "$name")

# What is in it: the three files under one folder, nothing else.
listing=$(cd "$stage" && cmake -E tar tf "$zip" | grep -v '/$' | sort)
expected=$(printf '%s\n' "$name/README.md" "$name/Tolvane.exe" "$name/tolvane-extract.exe")
if [[ $listing != "$expected" ]]; then
    echo "windows-zip: unexpected contents:" >&2
    echo "$listing" >&2
    exit 1
fi
mkdir "$stage/check"
(cd "$stage/check" && cmake -E tar xf "$zip")
for f in "${files[@]}"; do
    cmp "$f" "$stage/check/$name/$(basename "$f")"
done
echo "windows-zip: $zip holds Tolvane.exe, tolvane-extract.exe and README.md as built"
