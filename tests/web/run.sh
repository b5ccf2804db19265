#!/usr/bin/env bash
# The browser test as ctest runs it: builds the page (scripts/build-web.sh),
# installs playwright-core from the lock file when it is missing, and drives
# Debian's chromium through browser.test.mjs against the command line
# GORBLET, in the folder WORK.
set -euo pipefail
gorblet=$1
work=$2
source=$(cd "$(dirname "$0")/../.." && pwd)
"$source/scripts/build-web.sh" >"$work.build.log" 2>&1 || { cat "$work.build.log"; exit 1; }
cd "$source/tests/web"
[ -f node_modules/playwright-core/package.json ] || npm ci --no-audit --no-fund
exec node browser.test.mjs "$gorblet" "$source/web/dist" "$work" "$source"
