#!/usr/bin/env bash
# The main job: builds libortavex.so and ortavex-chart for this machine,
# Ortavex.dll and ortavex-chart.exe for 32-bit Windows, the two release
# packages and the Python wheel, and charts the bundled sample: its points on
# standard output, the picture in build/sample.svg.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh cmake ninja-build g++ g++-mingw-w64-i686 libcli11-dev \
    python3-dev python3-numpy python3-pip python3-setuptools python3-wheel python3-pandas

for preset in linux dll; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    cpack --config "build/$preset/CPackConfig.cmake" -B build/packages >/dev/null
done

scripts/python.sh wheel

build/linux/bin/ortavex-chart data/AAPL-daily-2004-2018.csv --svg build/sample.svg
echo "chart: $(pwd)/build/sample.svg"
echo "Windows: $(pwd)/build/dll/bin/Ortavex.dll and ortavex-chart.exe"
echo "packages: $(ls build/packages/*.zip build/packages/*.tar.gz build/packages/*.whl | tr '\n' ' ')"
