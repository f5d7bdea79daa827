#!/usr/bin/env bash
# The main job: builds Ortavex.dll for 32-bit Windows and says where it is.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh cmake ninja-build g++-mingw-w64-i686
cmake --preset dll >/dev/null
cmake --build --preset dll
echo "Ortavex.dll is at $(pwd)/build/dll/bin/Ortavex.dll"
