#!/usr/bin/env bash
# Installs what the tests need, builds the native core and the Windows
# modules (x86 and x64), and runs every test: natively, under Wine, and
# natively again under ASan with UBSan and under TSan.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh cmake ninja-build g++ googletest libbenchmark-dev libcli11-dev \
    g++-mingw-w64-i686 wine wine32:i386 python3-pefile clang libclang-rt-14-dev \
    g++-mingw-w64-x86-64 wine64 \
    python3-dev python3-numpy python3-pip python3-setuptools python3-wheel python3-venv \
    python3-pandas python3-pytest python3-matplotlib python3-dask python3-distributed

export WINEDEBUG=-all
# No prompts for Wine's optional .NET and HTML components.
export WINEDLLOVERRIDES="mscoree,mshtml="

for preset in native windows-x86 windows-x64 native-asan-ubsan native-tsan; do
    echo "== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done

# The Python package: its wheel installed in a fresh venv, its tests there.
echo "== python"
scripts/python.sh test

# Both entries against the reference on fuzzed series, for a bounded time.
echo "== fuzz"
scripts/fuzz.sh "${ORTAVEX_FUZZ_SECONDS:-120}"
