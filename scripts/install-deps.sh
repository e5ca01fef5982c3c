#!/usr/bin/env bash
# Installs what the build, the tests and the package check need on Debian 12. Skips apt when
# everything is there already, except in CI, which always installs.
set -euo pipefail

packages=(
    build-essential cmake pkgconf git
    libgtest-dev libbenchmark-dev
    clang-format clang-14 libclang-rt-14-dev
    qt6-base-dev
    nlohmann-json3-dev python3 python3-jsonschema desktop-file-utils man-db
)
# The Kaitai Struct check needs Node.js with npm; one that is there already
# (with its own npm) is left alone, since Debian's npm conflicts with it.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    packages+=(nodejs npm)
fi
# The Windows build, its tests under Wine and its smoke test under Xvfb. Taken
# with their recommends: Wine's fonts and helpers come that way.
windows=(
    g++-mingw-w64-x86-64-posix googletest
    wine wine64 fonts-wine
    xvfb xdotool x11-utils imagemagick
)

missing=()
for p in "${packages[@]}" "${windows[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [[ ${#missing[@]} -eq 0 && "${CI:-}" != "true" ]]; then
    exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
    sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${packages[@]}"
"${sudo[@]}" apt-get install -y "${windows[@]}"
