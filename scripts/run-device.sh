#!/usr/bin/env bash
# The main job: builds (if needed) and runs the simulated device on the host.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target uacsim >/dev/null
exec ./build/default/tools/uacsim/uacsim "$@"
