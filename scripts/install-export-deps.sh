#!/usr/bin/env bash
# Installs what the CSV and JSON exports, the Debian package and their checks
# need on Debian 12: the JSON library; Python with jsonschema; Node.js with npm
# for the Kaitai Struct cross-check (the compiler itself comes from the npm
# registry, pinned by tests/export/package-lock.json, when the tests run);
# desktop-file-validate and man for the package check. Node.js is installed
# only when `node` or `npm` is missing, so that one that is there already
# (with its own npm) is left alone.
set -euo pipefail

packages=(nlohmann-json3-dev python3 python3-jsonschema desktop-file-utils man-db)
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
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
