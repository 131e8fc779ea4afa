#!/usr/bin/env bash
# Runs the shared device-headers-check (every device source against the real
# Android 10 headers) from the project root. The headers are never copied
# here: where the shared copy holds its symbolic links as small text files
# naming their targets (as a copy that does not keep links does), the check
# runs on a temporary tree of links to the shared files, with those links
# made real again. Needs clang.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/ensure-packages.sh
ensure_packages "to compile the device sources against the Android 10 headers" clang python3
tools="${ORV_SHARED:-../shared}/tools"
headers="${AOSP_HDR:-${ORV_SHARED:-../shared}/android10-headers}"
[ -x "$tools/device-headers-check" ] || { echo "device-headers-check: not found in $tools" >&2; exit 2; }
headers=$(cd "$headers" && pwd)

# A flattened link: one line, no newline, naming a file or folder beside it.
flattened() {
    local f=$1 target
    [ "$(stat -c %s "$f")" -lt 512 ] || return 1
    target=$(head -c 512 "$f")
    [ -n "$target" ] && [[ $target != *$'\n'* && $target != *' '* ]] && [ -e "$(dirname "$f")/$target" ]
}

mapfile -t links < <(find "$headers" -type f -size -512c | while read -r f; do
    if flattened "$f"; then echo "${f#"$headers"/}"; fi
done)
if [ "${#links[@]}" -gt 0 ]; then
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    cp -rs "$headers" "$tmp/h"
    for l in "${links[@]}"; do
        ln -sfn "$(head -c 512 "$headers/$l")" "$tmp/h/$l"
    done
    echo "device-headers-check: ${#links[@]} links of the shared headers restored in a temporary tree"
    headers=$tmp/h
fi
AOSP_HDR=$headers "$tools/device-headers-check"
