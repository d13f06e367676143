#!/bin/sh
# without-drives.sh PROGRAM [ARGS...]: runs PROGRAM where no optical drive of
# this machine can be reached, so that a test of a real korvel program never
# meets a customer's drive: in a mount namespace of its own, the block devices'
# sysfs folder is an empty tmpfs and every /dev/sr* and /dev/sg* is /dev/null.
# Needs root (CI runs as root); fails rather than run unprotected.
set -eu
. "$(dirname "$0")/private-mount-namespace.sh"
enter_private_mount_namespace "$@"
mount -t tmpfs -o ro none /sys/class/block
mount -t tmpfs -o ro none /sys/block
for node in /dev/sr* /dev/sg* /dev/scd*; do
    [ -e "$node" ] && mount --bind /dev/null "$node"
done
exec "$@"
