#!/usr/bin/env bash
# Cross-compiles gorblet.exe for 64-bit Windows with Debian's MinGW-w64 into
# build/windows/app/gorblet.exe, installing the cross compiler first when it
# is missing. Warnings are errors, so CI notices when the Windows build breaks.
set -euo pipefail
cd "$(dirname "$0")/.."
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
scripts/setup-debian.sh g++-mingw-w64-x86-64 googletest
cmake --preset windows >/dev/null
cmake --build --preset windows --target gorblet
echo "Built $(pwd)/build/windows/app/gorblet.exe"
