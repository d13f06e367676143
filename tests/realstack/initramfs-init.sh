#!/bin/busybox sh
# First user space of the test guest: mounts the host's root (9p, read-only)
# under a tmpfs overlay and hands over to the stage named on the command line.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
fail() {
    echo "guest init: $*" > /dev/console
    poweroff -f
}
echo "realstack guest: loading the modules of the host's root" > /dev/console
while read -r m; do
    insmod "/modules/$m" || fail "cannot load $m"
done < /modules/order
main=
for word in $(cat /proc/cmdline); do
    case $word in
    korvel.main=*) main=${word#korvel.main=} ;;
    esac
done
mkdir -p /lower /rw /newroot
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=262144 hostroot /lower ||
    fail "cannot mount the host's root"
mount -t tmpfs -o mode=0755 rw /rw
mkdir -p /rw/upper /rw/work
mount -t overlay -o lowerdir=/lower,upperdir=/rw/upper,workdir=/rw/work overlay /newroot ||
    fail "cannot mount the overlay"
mkdir -p /newroot/realstack-out
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 results /newroot/realstack-out ||
    fail "cannot mount the results folder"
for d in proc sys dev; do
    mount --move /$d /newroot/$d
done
[ -n "$main" ] || fail "no korvel.main= on the kernel command line"
exec switch_root /newroot /bin/sh "$main"
