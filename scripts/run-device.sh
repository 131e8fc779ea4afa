#!/usr/bin/env bash
# The main job: builds (if needed) and runs the whole simulated device on the
# host (devicesim's default scenario, or the one given: see --help). Ends with
# the report and the path of the picture. The daemon alone: tools/uacsim.
# Installs what it needs when missing (the build tools, and the SVG-to-PNG
# converter for the picture).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/ensure-packages.sh
ensure_packages "to build the device and its tests" "${ORV_BUILD_PACKAGES[@]}"
ensure_packages "to turn the run's picture into a PNG" librsvg2-bin
cmake --preset default >/dev/null
cmake --build --preset default -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target devicesim uacsim >/dev/null
out=build/default/devicesim-out
rm -rf "$out"
exec ./build/default/tools/devicesim/devicesim --out "$out" "$@"
