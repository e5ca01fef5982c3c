#!/usr/bin/env bash
# The Windows build, cross-compiled with MinGW-w64 into build-windows/:
# Tolvane.exe (the window), tolvane-extract.exe and tolvane-pack.exe, statically linked, and the
# core and window tests, which ctest runs under Wine:
#   bash scripts/windows.sh && ctest --test-dir build-windows
# Needs: g++-mingw-w64-x86-64-posix, cmake, googletest, nlohmann-json3-dev;
# wine only to run the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${TOLVANE_WINDOWS_BUILD:-$root/build-windows}

emulator=()
if command -v wine >/dev/null 2>&1; then
    # A prefix of the build's own, made once; mscoree and mshtml off so that
    # the first start asks for no Mono or Gecko download.
    prefix=$build/wineprefix
    export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    if [[ ! -f $prefix/system.reg ]]; then
        mkdir -p "$build"
        wineboot -i >/dev/null 2>&1
        wineserver -w
    fi
    # The window tests run in-process on Wine's null graphics driver: they
    # need no display, and none of this prefix's programs shows anything.
    if ! grep -q '"Graphics"="null"' "$prefix/user.reg" 2>/dev/null; then
        wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
        wineserver -w
    fi
    emulator=(-DCMAKE_CROSSCOMPILING_EMULATOR="env;WINEPREFIX=$prefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;wine")
fi

cmake -S "$root" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release "${emulator[@]}" "$@"
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
ls -l "$build"/ui/Tolvane.exe "$build"/cli/tolvane-extract.exe "$build"/pack/tolvane-pack.exe
