#!/usr/bin/env bash
# The browser page, tolvane.html, built with Emscripten into build-web/web/:
#   bash scripts/web.sh
# Needs: emscripten, cmake, python3, npm (the zip writer and the SHA-256 come
# from the npm registry by web/package-lock.json); bash scripts/install-deps.sh --web
# installs them. The Linux build then finds the page, installs it and tests
# it in Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${TOLVANE_WEB_BUILD:-$root/build-web}
# Emscripten's link step runs its JavaScript tools under node, which must
# find Debian's acorn even when the node on the PATH is another one.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

mkdir -p "$build/npm"
cp web/package.json web/package-lock.json "$build/npm/"
(cd "$build/npm" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error)

emcmake cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
ls -l "$build/web/tolvane.html"
