#!/usr/bin/env bash
# Installs the build and test dependencies that are missing, and nothing else.
# Safe to run any number of times.
#
# The required packages build and test the library. The optional ones (clang
# and its libFuzzer runtime, for the fuzz harnesses) are installed along with
# them when run as root; without root a missing optional package is only noted.
set -euo pipefail

required=(cmake g++ make pkg-config libuv1-dev libjsoncpp-dev zlib1g-dev libgtest-dev)
optional=(clang libclang-rt-dev)

missing_of() {
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            echo "$p"
        fi
    done
}

mapfile -t missing < <(missing_of "${required[@]}")
mapfile -t missing_optional < <(missing_of "${optional[@]}")

if [ ${#missing[@]} -eq 0 ] && [ ${#missing_optional[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    if [ ${#missing[@]} -ne 0 ]; then
        echo "install-deps: missing packages: ${missing[*]}" >&2
        echo "install-deps: run as root (or install them with apt-get) and try again" >&2
        exit 1
    fi
    echo "install-deps: not installed (needed only for the fuzz harnesses): ${missing_optional[*]}" >&2
    exit 0
fi

all=("${missing[@]}" "${missing_optional[@]}")
echo "install-deps: installing ${all[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${all[@]}"
