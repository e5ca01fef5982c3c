#!/usr/bin/env bash
# Checks the resources that a built Windows program carries: a version
# resource whose numbers and texts are the project's version, the product
# name and the program's description; the icon, with every image of the .ico;
# and a manifest stamped with the same version. windres reads the resources
# back out of the .exe as a resource script.
#   check_resources.sh EXE VERSION DESCRIPTION ICO [WINDRES]
set -euo pipefail
[[ $# -ge 4 ]] || { echo "usage: check_resources.sh EXE VERSION DESCRIPTION ICO [WINDRES]" >&2; exit 2; }
exe=$1 version=$2 description=$3 ico=$4 windres=${5:-x86_64-w64-mingw32-windres}
name=$(basename "$exe")

failures=0
fail() {
    echo "check_resources: $name: $*" >&2
    failures=$((failures + 1))
}

rc=$("$windres" -i "$exe" -O rc) || { echo "check_resources: $windres cannot read $exe" >&2; exit 1; }

IFS=. read -r major minor patch tweak <<<"$version"
commas="$major, $minor, $patch, ${tweak:-0}"
grep -qxF " FILEVERSION $commas" <<<"$rc" || fail "no FILEVERSION $commas"
grep -qxF " PRODUCTVERSION $commas" <<<"$rc" || fail "no PRODUCTVERSION $commas"
for value in "FileVersion\", \"$version" "ProductVersion\", \"$version" \
    "ProductName\", \"Tolvane" "FileDescription\", \"$description" \
    "OriginalFilename\", \"$name"; do
    grep -qxF "      VALUE \"$value\"" <<<"$rc" || fail "no VALUE \"$value\""
done

# The group icon, and one icon resource per image of the .ico.
grep -qF '"TOLVANE" 14 /* RT_GROUP_ICON */' <<<"$rc" || fail "no icon group TOLVANE"
images=$(od -An -tu2 -j4 -N2 "$ico" | tr -d ' ')
icons=$(grep -c ' 3 /\* RT_ICON \*/$' <<<"$rc" || true)
[[ $icons == "$images" ]] || fail "$icons icon images, $ico has $images"

grep -qF "name=\"\"Tolvane" <<<"$rc" || fail "no manifest"
grep -qF "version=\"\"$major.$minor.$patch.${tweak:-0}\"\"" <<<"$rc" ||
    fail "the manifest's assembly version is not $major.$minor.$patch.${tweak:-0}"
# Paths past MAX_PATH, where the system has long paths turned on.
grep -qF '<longPathAware xmlns=""http://schemas.microsoft.com/SMI/2016/WindowsSettings"">true</longPathAware>' <<<"$rc" ||
    fail "the manifest is not longPathAware"

if ((failures > 0)); then
    exit 1
fi
echo "check_resources: $name: version $version, \"$description\", icon of $images images, manifest, long paths"
