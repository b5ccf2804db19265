#!/usr/bin/env bash
# Sets up, builds gorblet and scrambles the bundled recording examples/talk.wav
# into 30 seconds of babble at intelligibility 8. The run happens in
# build/example/, so the result is build/example/talk_out.wav.
# Usage: scripts/example.sh [seconds] [intelligibility]
set -euo pipefail
cd "$(dirname "$0")/.."
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
scripts/setup-debian.sh
cmake --preset release >/dev/null
cmake --build --preset release --target gorblet
mkdir -p build/example
cp examples/talk.wav build/example/talk.wav
cd build/example
printf 'talk\n%s\n%s\n' "${1:-30}" "${2:-8}" | ../release/app/gorblet
echo "Wrote $(pwd)/talk_out.wav"
