#!/usr/bin/env bash
# The SELinux policy against the Android 10 platform policy, with the checker
# in ../shared/tools:
#  1. sepolicy/ as it stands (both stand-in hosts, every build variant, the
#     vendor side alone, the context files);
#  2. the host process snippet (sepolicy/vendor/orvdsp_host.te.snippet) added
#     the way its owners would add it: its policy lines with the placeholder
#     domain replaced, once for a plain vendor daemon and once for the audio
#     HAL as the host.
# Needs: m4 checkpolicy gcc libsepol-dev libselinux1-dev setools.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/ensure-packages.sh
ensure_packages "to compile the SELinux policy into the platform policy" m4 checkpolicy gcc libsepol-dev libselinux1-dev setools
shared="${ORV_SHARED:-../shared}"
tool="$shared/tools/sepolicy-check"
[ -x "$tool" ] || { echo "sepolicy-check.sh: no $tool" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/sepolicy.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# A copy of the platform policy made without symlinks holds, in place of each
# link, a small file with the link's target path; checkpolicy then reads the
# path as policy. Check against a copy with the links put back.
plat="$shared/android10-sepolicy"
flat=()
while IFS= read -r f; do
    target=$(<"$f")
    [[ $target =~ ^\.\./[A-Za-z0-9_./-]+$ && -f $(dirname "$f")/$target ]] && flat+=("${f#"$plat"/}")
done < <(find "$plat" -type f -size -200c)
if ((${#flat[@]})); then
    echo "sepolicy-check.sh: $plat has ${#flat[@]} symlink(s) stored as plain files (${flat[*]}); checking against a copy with them restored"
    cp -r "$shared/tools" "$shared/android10-sepolicy" "$tmp/"
    chmod -R u+w "$tmp/android10-sepolicy"
    for f in "${flat[@]}"; do ln -sfn "$(<"$tmp/android10-sepolicy/$f")" "$tmp/android10-sepolicy/$f"; done
    tool="$tmp/tools/sepolicy-check"
fi

echo "== sepolicy/"
"$tool" sepolicy

snippet=sepolicy/vendor/orvdsp_host.te.snippet
grep -q '^typeattribute host_domain orvdsp_host;' "$snippet" ||
    { echo "$snippet: no 'typeattribute host_domain orvdsp_host;' line" >&2; exit 1; }
# The checker's stand-ins: the domain it declares for a plain vendor daemon,
# and the audio HAL's default domain.
for pair in vendor_daemon:orvhost_test hal:hal_audio_default; do
    host=${pair%%:*} domain=${pair#*:}
    sed "s/\bhost_domain\b/$domain/g" "$snippet" >"$tmp/$host.te"
    echo "== sepolicy/ with the host snippet, host $domain"
    SEPOLICY_HOSTS=$host SEPOLICY_MEMBERS="$tmp/$host.te" "$tool" sepolicy
done
