#!/usr/bin/env bash
# Builds every libFuzzer target with clang and runs each for a few seconds.
# Installs clang with libFuzzer when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/ensure-packages.sh
ensure_packages "to build the fuzzers (clang with libFuzzer)" build-essential cmake clang llvm libclang-rt-dev
seconds="${1:-20}"
cmake --preset fuzz
cmake --build --preset fuzz -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export ORV_LOG_LEVEL=S
status=0
while IFS= read -r fuzzer; do
    echo "-- $(basename "$fuzzer") for ${seconds}s"
    corpus="build/fuzz/corpus/$(basename "$fuzzer")"
    mkdir -p "$corpus"
    ORV_HOST_ROOT="$(mktemp -d)" "$fuzzer" -max_total_time="$seconds" -print_final_stats=0 \
        "$corpus" >"build/fuzz/$(basename "$fuzzer").log" 2>&1 || {
        echo "fuzzer $(basename "$fuzzer") failed:"; tail -50 "build/fuzz/$(basename "$fuzzer").log"; status=1; }
done < <(find build/fuzz -type f -executable -name '*_fuzz' | sort)
exit $status
