#!/usr/bin/env bash
# Installs what the build, the tests and the package checks call on Debian 12. Skips apt when
# everything is there already, except in CI, which always installs.
#   bash scripts/install-deps.sh             the Linux build, its tests and package checks
#   bash scripts/install-deps.sh --windows   also the Windows cross build, Wine and Xvfb
set -euo pipefail

windows=false
for arg in "$@"; do
    case $arg in
    --windows) windows=true ;;
    *)
        echo "usage: install-deps.sh [--windows]" >&2
        exit 2
        ;;
    esac
done

packages=(
    build-essential cmake pkgconf git
    libgtest-dev libbenchmark-dev
    clang-format clang-14 libclang-rt-14-dev llvm-14
    qt6-base-dev
    nlohmann-json3-dev libcli11-dev python3 python3-jsonschema python3-pandas
    # The package check: CPack's deb generator calls file, the checks call
    # desktop-file-validate, man and lintian.
    file desktop-file-utils man-db lintian
)
# The Kaitai Struct check needs Node.js with npm; one that is there already
# (with its own npm) is left alone, since Debian's npm conflicts with it.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    packages+=(nodejs npm)
fi
# The Windows build, its tests under Wine, its smoke test and the installed
# package's window test under Xvfb. Taken with their recommends: Wine's fonts
# and helpers come that way.
extra=()
if $windows; then
    extra=(
        g++-mingw-w64-x86-64-posix googletest
        wine wine64 fonts-wine
        xvfb xdotool x11-utils imagemagick
    )
fi

missing=()
for p in "${packages[@]}" "${extra[@]}"; do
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
if [[ ${#extra[@]} -gt 0 ]]; then
    "${sudo[@]}" apt-get install -y "${extra[@]}"
fi
