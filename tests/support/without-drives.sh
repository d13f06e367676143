#!/bin/sh
# without-drives.sh PROGRAM [ARGS...]: runs PROGRAM where no optical drive of
# this machine can be reached, so that a test of a real korvel program never
# meets a customer's drive: in a mount namespace of its own, the block devices'
# sysfs folder is an empty tmpfs and every /dev/sr* and /dev/sg* is /dev/null.
# Needs root (CI runs as root); fails rather than run unprotected.
set -eu
if [ "${KORVEL_IN_DRIVELESS_NAMESPACE:-}" != 1 ]; then
    # Root and a / that is a mount point are needed: a plain chroot has none.
    if ! why=$(unshare -m --propagation private true 2>&1); then
        echo "without-drives.sh: this machine cannot make a private mount namespace here" \
             "($(printf '%s' "$why" | head -n 1)): run the tests as root, outside a plain chroot" >&2
        exit 1
    fi
    KORVEL_IN_DRIVELESS_NAMESPACE=1 exec unshare -m --propagation private "$0" "$@"
fi
unset KORVEL_IN_DRIVELESS_NAMESPACE
mount -t tmpfs -o ro none /sys/class/block
mount -t tmpfs -o ro none /sys/block
for node in /dev/sr* /dev/sg* /dev/scd*; do
    [ -e "$node" ] && mount --bind /dev/null "$node"
done
exec "$@"
