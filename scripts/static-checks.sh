#!/usr/bin/env bash
# Static checks, using the default build's compile_commands.json:
#  1. clang-tidy (checks in .clang-tidy) over the sources of both deliverables;
#  2. every header compiling on its own: one generated source per header that
#     includes it twice (so a missing include or include guard shows), checked
#     with -fsyntax-only; the C interfaces are checked as C as well.
# Needs clang-tidy (installed when missing); configures the default build if
# it is not there yet.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/ensure-packages.sh
ensure_packages "to configure the build" "${ORV_BUILD_PACKAGES[@]}"
ensure_packages "for the static checks" clang-tidy
root=$PWD
build="${ORV_STATIC_BUILD:-build/default}"  # another configured build may stand in
out=$build/static-checks
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

if [ ! -f "$build/compile_commands.json" ]; then
    [ "$build" = build/default ] || { echo "no $build/compile_commands.json" >&2; exit 1; }
    cmake --preset default >/dev/null
fi
rm -rf "$out"
mkdir -p "$out/headers"

# Product sources that the build compiles (tests, fuzzers and benchmarks are
# not product code), and the include flags of the whole build.
python3 - "$build/compile_commands.json" "$root" "$out" <<'EOF'
import json, os, shlex, sys
db, root, out = sys.argv[1], sys.argv[2], sys.argv[3]
sources, includes = set(), []
for entry in json.load(open(db)):
    f = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    rel = os.path.relpath(f, root)
    args = entry.get("arguments") or shlex.split(entry["command"])
    for i, a in enumerate(args):
        if a in ("-I", "-isystem") and i + 1 < len(args):
            a = a + args[i + 1]
        if a.startswith("-I") or a.startswith("-isystem"):
            flag = "-I" if a.startswith("-I") else "-isystem"
            path = os.path.normpath(os.path.join(entry["directory"], a[len(flag):]))
            if path not in includes:
                includes.append(path)
    if rel.split(os.sep)[0] in ("uacbridge", "liborvdsp", "common") and \
            not rel.endswith(("_test.cpp", "_fuzz.cpp", "_benchmark.cpp", "_bench.cpp")):
        sources.add(f)
with open(os.path.join(out, "sources.txt"), "w") as fh:
    fh.write("\n".join(sorted(sources)) + "\n")
with open(os.path.join(out, "includes.txt"), "w") as fh:
    fh.write("\n".join("-I" + p for p in includes) + "\n")
EOF

status=0

echo "-- clang-tidy: $(wc -l <"$out/sources.txt") sources"
if ! xargs -P "$jobs" -n 4 clang-tidy -p "$build" --quiet <"$out/sources.txt" \
        >"$out/clang-tidy.log" 2>&1; then
    grep -E 'warning:|error:' -A3 "$out/clang-tidy.log" || cat "$out/clang-tidy.log"
    echo "clang-tidy: findings above"
    status=1
fi

# Headers: the deliverables' own and the platform's public ones (stand-ins
# present the device's headers, so they must stand alone as those do).
mapfile -t headers < <(git ls-files 'common/*.h' 'uacbridge/*.h' 'liborvdsp/*.h' \
    'platform/*/include/*.h' | grep -v '/testing/')
mapfile -t incs <"$out/includes.txt"
cxx="${CXX:-c++}"
cc="${CC:-cc}"
check_header() {
    local h=$1 name tu
    name=$(echo "$h" | tr '/.' '__')
    tu="$out/headers/$name.cpp"
    printf '#include "%s"\n#include "%s"\n' "$root/$h" "$root/$h" >"$tu"
    if ! "$cxx" -std=gnu++17 -fsyntax-only -Wall -Wextra -Wno-unused-parameter -Werror \
            -DORV_HOST_BUILD=1 "${incs[@]}" "$tu" 2>"$tu.log"; then
        echo "header $h does not compile on its own (C++):"; cat "$tu.log"; return 1
    fi
    # The shared FIFO header and the platform's C interfaces (those with a C++
    # guard) are included from C on the device too.
    if [[ "$h" =~ ^(common|platform)/ ]] && grep -q '__cplusplus' "$h"; then
        tu="$out/headers/$name.c"
        printf '#include "%s"\n#include "%s"\n' "$root/$h" "$root/$h" >"$tu"
        if ! "$cc" -std=gnu11 -fsyntax-only -Wall -Wextra -Wno-unused-parameter -Werror \
                -DORV_HOST_BUILD=1 "${incs[@]}" "$tu" 2>"$tu.log"; then
            echo "header $h does not compile on its own (C):"; cat "$tu.log"; return 1
        fi
    fi
}
echo "-- headers on their own: ${#headers[@]}"
for h in "${headers[@]}"; do
    check_header "$h" || status=1
done

if [ "$status" = 0 ]; then echo "static checks: clean"; fi
exit $status
