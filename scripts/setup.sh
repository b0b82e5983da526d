#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing.
set -euo pipefail

packages=(cmake g++ make pkg-config libusb-1.0-0-dev nlohmann-json3-dev libssl-dev zlib1g-dev
          libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
          dpkg-dev file man-db groff-base python3 python3-jsonschema lintian
          librsvg2-bin python3-png python3-html5lib qemu-system-x86 chromium poppler-utils)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The real-USB tests fetch the kernel linux-image-amd64 names into the build folder; apt must
# know that name.
known=1
apt-cache depends linux-image-amd64 2>/dev/null | grep -q "Depends: linux-image-" || known=0
[ ${#missing[@]} -eq 0 ] && [ "$known" -eq 1 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    if [ ${#missing[@]} -eq 0 ]; then
        echo "apt knows no linux-image-amd64: run apt-get update as root" >&2
        exit 1
    fi
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them as root: apt-get install ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
[ ${#missing[@]} -eq 0 ] || apt-get install -y -qq "${missing[@]}"
