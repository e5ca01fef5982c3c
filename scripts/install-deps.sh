#!/usr/bin/env bash
# Installs what the build, the tests and the package checks call on Debian 12: the one list of
# the project's packages, in sets. Skips apt when everything is there already, except in CI,
# which always installs.
#   bash scripts/install-deps.sh             the Linux build, its tests and package checks
#   bash scripts/install-deps.sh --run       only building and running the main job
#                                            (scripts/run.sh): the tools, the window, no tests
#   bash scripts/install-deps.sh --windows   also the Windows cross build, Wine and Xvfb
#   bash scripts/install-deps.sh --web       also the browser page's build (Emscripten) and
#                                            its test in headless Chromium with Selenium
set -euo pipefail

run_only=false
windows=false
web=false
for arg in "$@"; do
    case $arg in
    --run) run_only=true ;;
    --windows) windows=true ;;
    --web) web=true ;;
    *)
        echo "usage: install-deps.sh [--run | --windows] [--web]" >&2
        exit 2
        ;;
    esac
done
if $run_only && { $windows || $web; }; then
    echo "usage: install-deps.sh [--run | --windows] [--web]" >&2
    exit 2
fi

# Building both tools and the window. libxkbcommon-dev: Qt's own CMake files
# look for XKB (an optional part of Qt GUI that this project does not use)
# and print "Could NOT find XKB" without it. nettle-dev: the SHA-256 that
# tolvane-diff and tolvane-pack --patch tell databases by.
packages=(
    build-essential cmake pkgconf
    qt6-base-dev libxkbcommon-dev
    nlohmann-json3-dev libcli11-dev nettle-dev
)
if ! $run_only; then
    packages+=(
        git libgtest-dev libbenchmark-dev
        clang-format clang-14 libclang-rt-14-dev llvm-14
        # The export checks and the docs' examples (which pipe into jq and
        # pandas).
        python3 python3-jsonschema python3-pandas jq
        # The package check: CPack's deb generator calls file, the checks call
        # desktop-file-validate, man and lintian.
        file desktop-file-utils man-db lintian
        # The commit's faults: strace holds or cuts a rename, chattr pins a
        # file.
        strace e2fsprogs
    )
    # The Kaitai Struct check needs Node.js with npm; one that is there already
    # (with its own npm) is left alone, since Debian's npm conflicts with it.
    if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
        packages+=(nodejs npm)
    fi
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

# The browser page: Debian's Emscripten ships its system libraries prebuilt, so
# the first build needs no download. The page's test drives Chromium through
# Debian's Selenium.
if $web; then
    packages+=(emscripten chromium chromium-driver python3-selenium)
fi

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}
missing=()
missing_extra=()
for p in "${packages[@]}"; do
    installed "$p" || missing+=("$p")
done
for p in "${extra[@]}"; do
    installed "$p" || missing_extra+=("$p")
done

if [[ ${#missing[@]} -eq 0 && ${#missing_extra[@]} -eq 0 && "${CI:-}" != "true" ]]; then
    exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
    if ! command -v sudo >/dev/null 2>&1; then
        {
            all=("${missing[@]}" "${missing_extra[@]}")
            echo "install-deps.sh: these packages are missing: ${all[*]}"
            echo "Installing them needs root, and there is no sudo here. As root, run:"
            echo "  apt-get update"
            if [[ ${#missing[@]} -gt 0 ]]; then
                echo "  apt-get install -y --no-install-recommends ${missing[*]}"
            fi
            if [[ ${#missing_extra[@]} -gt 0 ]]; then
                echo "  apt-get install -y ${missing_extra[*]}"
            fi
            echo "then run this command again."
        } >&2
        exit 1
    fi
    sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${packages[@]}"
if [[ ${#extra[@]} -gt 0 ]]; then
    "${sudo[@]}" apt-get install -y "${extra[@]}"
fi
