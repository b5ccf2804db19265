#!/usr/bin/env bash
# Installs what building and testing gorblet needs on Debian 12, skipping
# whatever is already there. Pass extra package names to install them too.
set -euo pipefail

packages=(g++ cmake make pkg-config libgtest-dev libgmock-dev libsoxr-dev libsndfile1-dev
    libcli11-dev libebur128-dev librubberband-dev libfftw3-dev libmysofa-dev sox ffmpeg python3-dev
    pybind11-dev python3-numpy python3-pytest python3-mypy python3-dask python3-distributed python3-torch
    python3-venv python3-setuptools python3-pip python3-wheel emscripten node-acorn chromium "$@")
# The browser test's node and npm: Debian's, unless some are on the path already
# (another node's npm comes with it).
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
