#!/usr/bin/env bash
# The Python package `ortavex`, with Debian's python3 and nothing from PyPI.
#   scripts/python.sh wheel   builds the wheel into build/packages/
#   scripts/python.sh test    builds it, installs it into a fresh venv and runs its tests there
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian's interpreter, which has numpy, pandas and the rest; another python3
# may come first on PATH.
python=/usr/bin/python3

rm -f build/packages/ortavex-*.whl
mkdir -p build/packages
"$python" -m pip wheel --quiet --no-index --no-build-isolation --no-deps -w build/packages .
wheel=$(ls build/packages/ortavex-*.whl)
echo "wheel: $wheel"
[ "${1:-wheel}" = test ] || exit 0

venv=build/python-venv
rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
"$venv/bin/python" -m pip install --quiet --no-index --no-deps "$wheel"
# From outside the checkout, so the tests import the installed package.
cd build
"python-venv/bin/python" -m pytest -q -p no:cacheprovider ../python/tests
