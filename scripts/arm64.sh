#!/usr/bin/env bash
# Builds the test programs for the device's CPU (64-bit Arm) with the cross
# compiler and runs the suite under qemu-user. Needs
# g++-aarch64-linux-gnu, qemu-user-static and googletest (sources in
# /usr/src/googletest), and installs them when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/ensure-packages.sh
ensure_packages "to build the tests" "${ORV_BUILD_PACKAGES[@]}"
ensure_packages "to build for 64-bit Arm and run it under emulation" g++-aarch64-linux-gnu qemu-user-static
for tool in aarch64-linux-gnu-g++ qemu-aarch64-static; do
    if ! command -v "$tool" >/dev/null; then
        echo "arm64: $tool not found (apt-get install g++-aarch64-linux-gnu qemu-user-static)" >&2
        exit 1
    fi
done
start=$SECONDS
cmake --preset arm64
cmake --build --preset arm64 -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
echo "arm64: built in $((SECONDS - start)) s"
ctest --preset arm64 -j"${CTEST_PARALLEL_LEVEL:-$(nproc)}"
echo "arm64: built and tested in $((SECONDS - start)) s"
