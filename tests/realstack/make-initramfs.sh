#!/bin/sh
# make-initramfs.sh KERNEL_RELEASE OUTPUT: the test guest's initramfs, made from
# Debian's busybox-static and the kernel package's own modules: just enough to
# mount the host's root over virtio-9p with a tmpfs overlay.
set -eu
release=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
moddir=/lib/modules/$release
[ -f "$moddir/modules.dep" ] || { echo "make-initramfs: no modules for $release" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/modules" "$work/proc" "$work/sys" "$work/dev"
cp /bin/busybox "$work/bin/busybox"
cp "$here/initramfs-init.sh" "$work/init"
chmod 755 "$work/init"

# Each module after the ones it needs, as modules.dep lists them.
: > "$work/modules/order"
add_module() {
    local line path dep name
    line=$(grep -E "(^|/)$1\.ko(\.xz|\.zst)?:" "$moddir/modules.dep") ||
        { echo "make-initramfs: no module $1" >&2; exit 1; }
    path=${line%%:*}
    for dep in ${line#*:}; do
        name=$(basename "$dep"); name=${name%%.ko*}
        add_module "$name"
    done
    name=$(basename "$path"); name=${name%%.ko*}
    grep -qx "$name.ko" "$work/modules/order" && return 0
    case $path in
    *.ko.xz) xz -dc "$moddir/$path" > "$work/modules/$name.ko" ;;
    *.ko.zst) zstd -qdc "$moddir/$path" > "$work/modules/$name.ko" ;;
    *) cp "$moddir/$path" "$work/modules/$name.ko" ;;
    esac
    echo "$name.ko" >> "$work/modules/order"
}
for m in virtio_pci 9pnet_virtio 9p overlay; do
    add_module $m
done

(cd "$work" && find . | cpio -o -H newc --quiet) | gzip -1 > "$out.tmp"
mv "$out.tmp" "$out"
