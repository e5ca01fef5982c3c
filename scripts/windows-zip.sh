#!/usr/bin/env bash
# Packs the Windows programs into one zip for people who take the tool
# without building it: the programs, the browser page (scripts/web.sh), a README written for Windows, the
# licence and the format documents (text with CR LF, as Notepad and every
# Windows editor expect), and the example database with its body list as
# they are. Then checks that the zip holds exactly those files: the programs
# and examples byte for byte, the texts CR LF throughout with the words of
# their sources (the export guide's commands and outputs in their Command
# Prompt form, which are run), and the programs with their version resource
# and icon.
#   bash scripts/windows.sh && bash scripts/windows-zip.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
win=${TOLVANE_WINDOWS_BUILD:-$root/build-windows}
web=${TOLVANE_WEB_BUILD:-$root/build-web}
version=$(sed -n 's/^project(Tolvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "windows-zip: no version in CMakeLists.txt" >&2; exit 1; }
name=tolvane-$version-win64
zip=$win/$name.zip

# Each entry of the zip and its source: copied as it is, or as text turned to
# CR LF. The texts are kept with LF in git and converted here, so that no
# checkout setting (core.autocrlf, an archive export) can change what ships.
copied=(
    "Tolvane.exe=$win/ui/Tolvane.exe"
    "tolvane-extract.exe=$win/cli/tolvane-extract.exe"
    "tolvane-pack.exe=$win/pack/tolvane-pack.exe"
    "tolvane-diff.exe=$win/pack/tolvane-diff.exe"
    "tolvane.html=$web/web/tolvane.html"
    "examples/sample.usedcar=$root/examples/sample.usedcar"
    "examples/body.txt=$root/examples/body.txt"
)
texts=(
    "README.txt=$root/packaging/windows/README.txt"
    "LICENSE.txt=$root/LICENSE"
    "docs/format.md=$root/docs/format.md"
    "docs/cli-export.md=$root/docs/cli-export.md"
    "docs/patch.schema.json=$root/docs/patch.schema.json"
)
for pair in "${copied[@]}" "${texts[@]}"; do
    if [[ ! -f ${pair#*=} ]]; then
        builder=scripts/windows.sh
        [[ ${pair%%=*} == tolvane.html ]] && builder=scripts/web.sh
        echo "windows-zip: ${pair#*=} is missing: run $builder" >&2
        exit 1
    fi
done

# Every line ends in CR LF, the last one too; a CR LF already there stays one.
to_crlf() {
    LC_ALL=C awk '{ sub(/\r$/, ""); printf "%s\r\n", $0 }' "$1"
}

# A text as the zip holds it, before its line ends: the export guide with its
# commands as typed at Command Prompt.
windows_text() {
    case $1 in
    docs/cli-export.md) sed -f "$root/packaging/windows/cli-export.sed" "$2" ;;
    *) cat "$2" ;;
    esac
}

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$name/examples" "$stage/$name/docs"
for pair in "${copied[@]}"; do
    cp "${pair#*=}" "$stage/$name/${pair%%=*}"
done
for pair in "${texts[@]}"; do
    windows_text "${pair%%=*}" "${pair#*=}" >"$stage/text"
    to_crlf "$stage/text" >"$stage/$name/${pair%%=*}"
done
sed -i "s/@VERSION@/$version/g" "$stage/$name/README.txt"
rm -f "$zip"
(cd "$stage" && cmake -E tar cf "$zip" --format=zip "$name")

# What is in it: those files under one folder, nothing else.
failures=0
fail() {
    echo "windows-zip: $*" >&2
    failures=$((failures + 1))
}
listing=$(cd "$stage" && cmake -E tar tf "$zip" | grep -v '/$' | sort)
expected=$(for pair in "${copied[@]}" "${texts[@]}"; do echo "$name/${pair%%=*}"; done | sort)
if [[ $listing != "$expected" ]]; then
    fail "unexpected contents:"
    diff <(echo "$expected") <(echo "$listing") >&2 || true
fi
mkdir "$stage/check"
(cd "$stage/check" && cmake -E tar xf "$zip")
unpacked=$stage/check/$name
for pair in "${copied[@]}"; do
    cmp "${pair#*=}" "$unpacked/${pair%%=*}" || fail "${pair%%=*} differs from ${pair#*=}"
done
for pair in "${texts[@]}"; do
    entry=${pair%%=*} source=${pair#*=}
    file=$unpacked/$entry
    # A line without CR before its LF, a CR inside a line, or an end without
    # CR LF.
    if LC_ALL=C grep -q $'[^\r]$\|^$' "$file"; then
        fail "$entry has a line that ends in a bare LF"
    fi
    if LC_ALL=C grep -q $'\r.' "$file"; then
        fail "$entry has a CR inside a line"
    fi
    if [[ $(tail -c 2 "$file" | od -An -tx1 | tr -d ' \n') != 0d0a ]]; then
        fail "$entry does not end in CR LF"
    fi
    # The same words as the source, line for line.
    if [[ $entry == README.txt ]]; then
        sed "s/@VERSION@/$version/g" "$source" >"$stage/expected"
    else
        windows_text "$entry" "$source" >"$stage/expected"
    fi
    cmp <(tr -d '\r' <"$file") <(tr -d '\r' <"$stage/expected") ||
        fail "$entry does not hold the text of $source"
    # No command of a Unix shell in a code block: a change to the source that
    # the Windows form does not cover shows here.
    if [[ $entry == *.md ]]; then
        shell=$(tr -d '\r' <"$file" | awk '/^ *```/ { inside = !inside; if (inside && /```sh/) print; next }
            inside' | grep -nE '^\$ |\| *(head|tail|jq|python3|grep|less)\b|\b(cat|bash|sh|jq|python3) |examples/|```sh|'"'"'' || true)
        [[ -z $shell ]] || fail "$entry shows a Unix shell's commands: $shell"
    fi
done
grep -q '@VERSION@' "$unpacked/README.txt" && fail "README.txt still holds @VERSION@"
grep -qF "Version $version." "$unpacked/README.txt" || fail "README.txt does not name version $version"

# The guide's Command Prompt examples print what it shows, run from the
# unpacked zip under Wine (with the prefix of scripts/windows.sh), where
# there is one.
if command -v wine >/dev/null 2>&1 && [[ -f $win/wineprefix/system.reg ]]; then
    bash "$root/packaging/windows/check_doc_commands.sh" "$unpacked/docs/cli-export.md" "$unpacked" \
        env WINEPREFIX="$win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wine ||
        fail "docs/cli-export.md's examples"
else
    echo "windows-zip: no Wine prefix in $win: the guide's examples are not run"
fi

# What Explorer shows of each program.
check=$root/packaging/windows/check_resources.sh
ico=$root/ui/tolvane.ico
bash "$check" "$unpacked/Tolvane.exe" "$version" "Tolvane" "$ico" || fail "Tolvane.exe's resources"
bash "$check" "$unpacked/tolvane-extract.exe" "$version" "Tolvane command-line extractor" "$ico" ||
    fail "tolvane-extract.exe's resources"
bash "$check" "$unpacked/tolvane-pack.exe" "$version" "Tolvane section packer" "$ico" ||
    fail "tolvane-pack.exe's resources"

if ((failures > 0)); then
    echo "windows-zip: $failures problems in $zip" >&2
    exit 1
fi
echo "windows-zip: $zip holds, as checked:"
for pair in "${copied[@]}"; do echo "  ${pair%%=*} (as built or as in the repository)"; done
for pair in "${texts[@]}"; do echo "  ${pair%%=*} (CR LF)"; done
