#!/usr/bin/env bash
# The main job on a fresh machine: install, build, and extract the sample
# database with its body list into out/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
mkdir -p out
build/cli/tolvane-extract --bodylist examples/body.txt --output-dir out examples/sample.usedcar
