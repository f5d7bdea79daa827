#!/usr/bin/env bash
# The main job: builds libortavex.so and ortavex-chart for this machine,
# Ortavex.dll and ortavex-chart.exe for x86 and x64 Windows, the two release
# packages and the Python wheel, and charts the bundled sample: its points on
# standard output, the picture in build/sample.svg.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh cmake ninja-build g++ g++-mingw-w64-i686 libcli11-dev \
    g++-mingw-w64-x86-64 python3 \
    python3-dev python3-numpy python3-pip python3-setuptools python3-wheel python3-pandas

for preset in linux dll-x64 dll; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done
# The Windows package, made from dll, holds dll-x64's files as well.
for preset in linux dll; do
    cpack --config "build/$preset/CPackConfig.cmake" -B build/packages >/dev/null
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/dll/CMakeCache.txt)
python3 tests/windows/check_package.py "build/packages/Ortavex-$version-windows.zip"

scripts/python.sh wheel

build/linux/bin/ortavex-chart data/AAPL-daily-2004-2018.csv --svg build/sample.svg
echo "chart: $(pwd)/build/sample.svg"
echo "Windows: Ortavex.dll and ortavex-chart.exe in $(pwd)/build/dll/bin (x86) and $(pwd)/build/dll-x64/bin (x64)"
echo "packages: $(ls build/packages/*.zip build/packages/*.tar.gz build/packages/*.whl | tr '\n' ' ')"
