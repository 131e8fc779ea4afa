# shellcheck shell=bash
# Sourced by the scripts: makes sure the Debian packages a script needs are
# installed, so that on a fresh machine the script alone does the set-up.
#
#   ensure_packages "why they are needed" pkg...
#
# Asks dpkg only (quick, no network) and does nothing when all are there;
# otherwise says what it installs and why, and installs the missing ones with
# apt-get (through sudo when not root). Off a Debian system it only warns.
# ORV_NO_INSTALL=1: report the missing packages and fail instead.

# What every host build needs: compilers, CMake, googletest and google
# benchmark for the tests and benchmarks, python3 for the tests that read
# files as outside tools do.
# shellcheck disable=SC2034  # used by the scripts that source this
ORV_BUILD_PACKAGES=(build-essential cmake git python3 googletest libgtest-dev libgmock-dev libbenchmark-dev)

ensure_packages() {
    local why=$1
    shift
    if ! command -v dpkg-query >/dev/null 2>&1; then
        echo "note: not a Debian system; make sure these are installed: $*" >&2
        return 0
    fi
    local installed missing=() p
    installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "$@" 2>/dev/null || true)
    for p in "$@"; do
        grep -qx "$p installed" <<<"$installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    echo "Installing ${missing[*]}: $why." >&2
    if [ "${ORV_NO_INSTALL:-0}" = 1 ]; then
        echo "ORV_NO_INSTALL=1: not installing; install them and run again." >&2
        return 1
    fi
    local sudo=()
    if [ "$(id -u)" != 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            echo "not root and no sudo: install ${missing[*]} as root and run again." >&2
            return 1
        fi
        sudo=(sudo)
    fi
    # The package lists of a fresh machine may be empty or old: refresh them
    # only when the first try fails.
    if ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
            "${missing[@]}"; then
        "${sudo[@]}" apt-get update
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
    fi
}
