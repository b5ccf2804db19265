#!/usr/bin/env bash
# Builds the browser page into web/dist/: the run library compiled to
# WebAssembly by emscripten (in build/web), and the page's own files beside
# it. Serve the folder with any static server, e.g.
#   python3 -m http.server -d web/dist 8000
# and open http://localhost:8000/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/web
# Debian's emscripten runs its JavaScript tools with the node modules
# Debian packages (node-acorn among them), which a node of another origin
# does not look for.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"
# Configured every time, so that a folder configured before an option was
# added gets it too; it takes a second.
emcmake cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DGORBLET_WITH_SOXR=OFF -DGORBLET_WITH_SNDFILE=OFF -DGORBLET_WITH_EBUR128=OFF \
    -DGORBLET_WITH_RUBBERBAND=OFF -DGORBLET_WITH_FFTW=OFF -DGORBLET_WITH_MYSOFA=OFF \
    -DGORBLET_WITH_PYTHON=OFF -DGORBLET_WITH_THREADS=OFF \
    -DCLI11_INCLUDE_DIR=/usr/include >/dev/null
cmake --build "$build" --target gorblet_page -j "${CMAKE_BUILD_PARALLEL_LEVEL:-6}"
rm -rf web/dist
mkdir -p web/dist
cp web/index.html web/style.css web/main.js web/worker.js "$build/web/gorblet.js" \
    "$build/web/gorblet.wasm" web/dist/
echo "web/dist: $(du -sh web/dist | cut -f1), $(cat web/dist/* | gzip -9 | wc -c) bytes compressed"
