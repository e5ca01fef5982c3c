#!/usr/bin/env bash
# Both tools under Wine: output folders made with their parents from
# Windows-style names, and each failure's reason on the line below its
# message. The expected words are Wine's; codes it has no words for (a
# folder or a read-only file in the way) come out as "error N".
#   reasons_wine.sh SCRATCH SAMPLE EXTRACT PACK, each tool a command line
#   that runs it under the emulator.
set -euo pipefail
scratch=$1 sample=$2
read -r -a extract <<<"$3"
read -r -a pack <<<"$4"

rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"
cp "$sample" db.usedcar
cp "$sample" db2.usedcar
printf 'in the way\n' >file

failures=0
# expect WHAT STATUS ERR -- COMMAND...: the exit status and the standard
# error, line ends as the console gets them turned into LF.
expect() {
    local what=$1 status=$2 err=$3 got=0
    shift 4
    "$@" >out.txt 2>err.raw || got=$?
    tr -d '\r' <err.raw >err.txt
    if [[ $got != "$status" ]] || [[ "$(cat err.txt)" != "$err" ]]; then
        printf 'FAIL %s: exit %s (wanted %s), standard error:\n%s\nwanted:\n%s\n' \
            "$what" "$got" "$status" "$(cat err.txt)" "$err"
        failures=$((failures + 1))
    fi
}
# present WHAT PATH...: the run made these files.
present() {
    local what=$1 path
    shift
    for path in "$@"; do
        if [[ ! -s $path ]]; then
            printf 'FAIL %s: %s not made\n' "$what" "$path"
            failures=$((failures + 1))
        fi
    done
}

expect "extract into new folders" 0 "" -- "${extract[@]}" -q -o 'new\deep' db.usedcar
present "extract into new folders" new/deep/00.txt new/deep/03.txt
expect "export into new folders" 0 "" -- "${extract[@]}" -q --format json -o 'json\a\b\' db.usedcar
present "export into new folders" json/a/b/sections.json
expect "batch into new folders" 0 "" -- "${extract[@]}" -q -o 'batch\x' db.usedcar db2.usedcar
present "batch into new folders" batch/x/db/03.txt batch/x/db2/03.txt
expect "pack into new folders" 0 "" -- "${pack[@]}" -q --base db.usedcar -o 'p\q\new.usedcar' new/deep
cmp -s db.usedcar p/q/new.usedcar || {
    echo 'FAIL pack into new folders: not the base'
    failures=$((failures + 1))
}

expect "missing database" 1 $'missing.usedcar - File Open Error\n  reason: File not found.' \
    -- "${extract[@]}" missing.usedcar
expect "missing body list" 1 $'body.txt - File Open Error\n  reason: File not found.' \
    -- "${extract[@]}" -b body.txt db.usedcar
expect "output folder below a file" 1 \
    $'file\\sub - Folder Create Error\n  reason: Directory name invalid.' \
    -- "${extract[@]}" -o 'file\sub\' db.usedcar
expect "batch folder below a file" 1 \
    $'db.usedcar: file\\db - Folder Create Error\n  reason: Directory name invalid.\ndb2.usedcar: file\\db2 - Folder Create Error\n  reason: Directory name invalid.\n0 of 2 databases done, 2 failed' \
    -- "${extract[@]}" -q -o file db.usedcar db2.usedcar
mkdir -p folder/00.txt
expect "section file is a folder" 1 $'folder\\00.txt - File Create Error (2)\n  reason: error 336' \
    -- "${extract[@]}" -o folder db.usedcar
mkdir -p locked
printf 'old\r\n' >locked/00.txt
chmod a-w locked/00.txt
expect "section file is read-only" 1 $'locked\\00.txt - File Create Error (2)\n  reason: error 6009' \
    -- "${extract[@]}" -o locked db.usedcar

expect "pack: missing base" 1 $'missing.usedcar - File Open Error\n  reason: File not found.' \
    -- "${pack[@]}" --base missing.usedcar -o out.usedcar new/deep
expect "pack: missing edits" 1 $'nope.csv - File Open Error\n  reason: File not found.' \
    -- "${pack[@]}" --base db.usedcar -o out.usedcar nope.csv
expect "pack: folder below a file" 1 \
    $'file - Folder Create Error\n  reason: Directory name invalid.' \
    -- "${pack[@]}" --base db.usedcar -o 'file\new.usedcar' new/deep
cp db.usedcar read-only.usedcar
chmod a-w read-only.usedcar
expect "pack: read-only output" 1 \
    $'read-only.usedcar - File Create Error (2)\n  reason: error 6009' \
    -- "${pack[@]}" --base db.usedcar -o read-only.usedcar new/deep
chmod -R u+w .

if ((failures > 0)); then
    exit 1
fi
echo "folders and reasons as on Linux"
