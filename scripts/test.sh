#!/usr/bin/env bash
# Builds and runs the whole suite for one preset (default: the host build).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
cmake --preset "$preset"
cmake --build --preset "$preset" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
ctest --preset "$preset" -j"${CTEST_PARALLEL_LEVEL:-$(nproc)}"
