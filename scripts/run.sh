#!/usr/bin/env bash
# The main job on a fresh machine: install, build, extract the sample
# database with its body list into out/ from the command line, then start
# the window. The window writes its section files beside the program
# (build/ui/) and asks for a folder where it cannot. Without a display the
# window cannot open: the script says where the extracted files are and
# ends there, successfully.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only what the tools and the window need: the tests' packages come with
# scripts/test.sh, which also builds the tests.
bash scripts/install-deps.sh --run
bash scripts/build.sh -DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_BENCH=OFF
mkdir -p out
build/cli/tolvane-extract --bodylist examples/body.txt --output-dir out examples/sample.usedcar
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} && -z ${QT_QPA_PLATFORM:-} ]]; then
    echo "The section files are in $PWD/out/."
    echo "The window (build/ui/tolvane) needs a display; none is set (DISPLAY), so it was not started."
    exit 0
fi
exec build/ui/tolvane
