#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12. Skips apt when
# everything is there already, except in CI, which always installs.
set -euo pipefail

packages=(
    build-essential cmake pkgconf git
    libgtest-dev libbenchmark-dev
    clang-format clang-14 libclang-rt-14-dev
    qt6-base-dev
)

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
