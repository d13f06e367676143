#!/bin/sh
# Installs what the real-stack tests need: QEMU, Debian's kernel (its vmlinuz and
# modules are the guest's kernel), busybox for the guest's first user space,
# sg3_utils as an independent client of the drive, xorriso for Wine's CD-ROM
# letter, and the kernel's uapi headers for the TCMU ring.
set -eu
here=$(dirname "$0")
. "$here/apt-common.sh"

# shellcheck disable=SC2086
install_missing bootstrap-realstack $REALSTACK_PACKAGES
