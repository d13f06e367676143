#!/bin/sh
# Installs what the real-stack tests need: QEMU, Debian's kernel (its vmlinuz and
# modules are the guest's kernel), busybox for the guest's first user space,
# sg3_utils as an independent client of the drive, xorriso for Wine's CD-ROM
# letter, and the kernel's uapi headers for the TCMU ring.
set -eu

PACKAGES="qemu-system-x86 linux-image-amd64 busybox-static cpio xz-utils zstd sg3-utils xorriso
linux-libc-dev"
missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || { echo "bootstrap-realstack: need root to install:$missing" >&2; exit 1; }
    SUDO=sudo
fi
echo "bootstrap-realstack: installing$missing"
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends $missing
