#!/usr/bin/env bash
# Installs the Python module into a fresh virtual environment as the README
# says (Debian's setuptools, wheel, pybind11 and cmake; nothing from a
# package index), from a clone of the last commit, and runs the module's
# tests that need no built program against that installation, from another
# folder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone -q "$PWD" "$work/src"
/usr/bin/python3 -m venv --system-site-packages "$work/env"
(cd "$work/src" && "$work/env/bin/pip" install -q --no-build-isolation --no-index .)
cd "$work"
env -u PYTHONPATH "$work/env/bin/python" -c \
    'import gorblet, gorblet.torch, sys; assert gorblet.__file__.startswith(sys.prefix), gorblet.__file__'
env -u PYTHONPATH GORBLET_SOURCE_DIR="$work/src" "$work/env/bin/python" -m pytest -q \
    -p no:cacheprovider "$work/src/tests/python/test_material.py" \
    "$work/src/tests/python/test_pipelines.py" "$work/src/tests/python/test_torch.py"
echo "the module installs into a virtual environment and passes its tests there"
