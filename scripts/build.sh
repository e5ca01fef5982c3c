#!/usr/bin/env bash
# Configures and builds into build/ with warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTOLVANE_WERROR=ON "$@"
cmake --build build -j "$(nproc)"
