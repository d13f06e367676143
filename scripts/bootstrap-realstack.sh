#!/bin/sh
# Installs what the real-stack tests need: QEMU, Debian's kernel (its vmlinuz and
# modules are the guest's kernel), busybox for the guest's first user space,
# sg3_utils as an independent client of the drive, xorriso for Wine's CD-ROM
# letter, and the kernel's uapi headers for the TCMU ring.
set -eu
here=$(dirname "$0")
. "$here/apt-common.sh"

PACKAGES="qemu-system-x86 linux-image-amd64 busybox-static cpio xz-utils zstd sg3-utils xorriso
linux-libc-dev"
missing=$(missing_packages $PACKAGES)
if [ -n "$missing" ]; then
    echo "bootstrap-realstack: installing$missing"
    apt_update
    apt_get install -y -qq --no-install-recommends $missing
fi
