#!/usr/bin/env bash
# Install, build with warnings as errors, check the formatting, run every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
ctest --test-dir build --output-on-failure --timeout 300 -j "$(nproc)"
