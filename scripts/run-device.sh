#!/usr/bin/env bash
# The main job: builds (if needed) and runs the whole simulated device on the
# host (devicesim's default scenario, or the one given: see --help). Ends with
# the report and the path of the picture. The daemon alone: tools/uacsim.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target devicesim uacsim >/dev/null
out=build/default/devicesim-out
rm -rf "$out"
exec ./build/default/tools/devicesim/devicesim --out "$out" "$@"
