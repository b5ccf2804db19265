#!/usr/bin/env bash
# Sets up, builds and runs every test: once in a debug build and once under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh
cmake --workflow --preset dev
cmake --workflow --preset asan
