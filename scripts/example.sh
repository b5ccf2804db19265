#!/usr/bin/env bash
# Sets up, builds gorblet (and its Python module) and scrambles the bundled recording examples/talk.wav
# into 30 seconds of babble at intelligibility 8. The run happens in
# build/example/, so the result is build/example/talk_out.wav.
# Usage: scripts/example.sh [seconds] [intelligibility]
set -euo pipefail
cd "$(dirname "$0")/.."
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
scripts/setup-debian.sh
cmake --preset release >/dev/null
# The Python module too, where pybind11 was found: PYTHONPATH=build/release/python
# then imports it.
targets=(gorblet)
grep -q '^GORBLET_WITH_PYTHON:BOOL=ON' build/release/CMakeCache.txt && targets+=(_gorblet)
cmake --build --preset release --target "${targets[@]}"
mkdir -p build/example
cp examples/talk.wav build/example/talk.wav
cd build/example
printf 'talk\n%s\n%s\n' "${1:-30}" "${2:-8}" | ../release/app/gorblet
echo "Wrote $(pwd)/talk_out.wav"
