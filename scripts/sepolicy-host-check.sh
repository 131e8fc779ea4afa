#!/usr/bin/env bash
# The host process snippet (sepolicy/vendor/orvdsp_host.te.snippet) compiled
# into the policy the way its owners would add it: its policy lines, with the
# placeholder domain replaced, once for a plain vendor daemon and once for the
# audio HAL as the host. Each run is the full policy check for that host.
# Needs the same packages as the checker (see sepolicy/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
tool="${SEPOLICY_CHECK:-../shared/tools/sepolicy-check}"
snippet=sepolicy/vendor/orvdsp_host.te.snippet
grep -q '^typeattribute host_domain orvdsp_host;' "$snippet" ||
    { echo "$snippet: no 'typeattribute host_domain orvdsp_host;' line" >&2; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/sepolicy-host.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# The checker's stand-ins: the domain it declares for a plain vendor daemon,
# and the audio HAL's default domain.
for pair in vendor_daemon:orvhost_test hal:hal_audio_default; do
    host=${pair%%:*} domain=${pair#*:}
    sed "s/\bhost_domain\b/$domain/g" "$snippet" >"$tmp/$host.te"
    echo "== host snippet as $domain"
    SEPOLICY_HOSTS=$host SEPOLICY_MEMBERS="$tmp/$host.te" "$tool" sepolicy
done
