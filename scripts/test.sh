#!/usr/bin/env bash
# Install, build with warnings as errors, check the formatting, run every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The tests and benchmarks on, also in a build folder that scripts/run.sh
# configured without them.
bash scripts/build.sh -DTOLVANE_BUILD_TESTS=ON -DTOLVANE_BUILD_BENCH=ON
# An unpacked source tree has no .git: list the sources from the folder then,
# leaving out build trees and installed node modules.
sources() {
    if [[ $(git rev-parse --show-toplevel 2>/dev/null) == "$(pwd -P)" ]]; then
        git ls-files -z '*.cpp' '*.h'
    else
        find . -type d \( -name '.git' -o -name 'build*' -o -name 'node_modules' -o -name out \) -prune \
            -o -type f \( -name '*.cpp' -o -name '*.h' \) -print0
    fi
}
sources | xargs -0 clang-format --dry-run --Werror
ctest --test-dir build --output-on-failure --timeout 300 -j "$(nproc)"
