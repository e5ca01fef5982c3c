#!/usr/bin/env bash
# The main job on a fresh machine: install, build, extract the sample
# database with its body list into out/ from the command line, then start
# the window. The window writes its section files into build/ui/, the
# folder that holds the program. Without a display it says so and exits 1.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
mkdir -p out
build/cli/tolvane-extract --bodylist examples/body.txt --output-dir out examples/sample.usedcar
exec build/ui/tolvane
