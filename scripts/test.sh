#!/usr/bin/env bash
# Builds and runs the whole suite for one preset (default: the host build).
# Installs the build tools when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
. scripts/lib/ensure-packages.sh
ensure_packages "to build and run the tests" "${ORV_BUILD_PACKAGES[@]}"
case "$preset" in
    fuzz) ensure_packages "for the fuzzers (clang with libFuzzer)" clang llvm libclang-rt-dev ;;
    arm64) ensure_packages "to build for 64-bit Arm and run it under emulation" g++-aarch64-linux-gnu qemu-user-static ;;
esac
cmake --preset "$preset"
cmake --build --preset "$preset" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
ctest --preset "$preset" -j"${CTEST_PARALLEL_LEVEL:-$(nproc)}"
