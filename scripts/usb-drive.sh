#!/bin/sh
# Attaches the project's drive model to this Linux machine as a USB
# mass-storage CD/DVD drive (/dev/srN), through the kernel's USB gadget stack:
# dummy_hcd (a virtual host and device controller in one), libcomposite, a
# configfs gadget with a FunctionFS function served by korvel-usb-drive, and
# on the host side usb-storage and sr. Or takes it away again. Run as root.
#
#   scripts/usb-drive.sh attach [--name NAME] [--log FILE] [--other] [-- TOOL OPTIONS...]
#       starts korvel-usb-drive with the options (see its --help; --restart
#       says what the drive does at its restart), prints the device node, and
#       leaves the drive attached. --other prepares a second drive (the
#       kernel's own mass-storage CD-ROM) on a second UDC, unplugged, for
#       --restart disconnect:S to plug in while the drive is away.
#   scripts/usb-drive.sh node
#       prints the drive's node now (it changes when the drive comes back
#       while its old node is still held)
#   scripts/usb-drive.sh detach [--name NAME]
#
# The tool is build/korvel-usb-drive of this tree, or $KORVEL_USB_DRIVE.
# Its command log goes to /run/korvel-usb/NAME/commands.log unless --log.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
tool=${KORVEL_USB_DRIVE:-$here/../build/korvel-usb-drive}
gadgets=/sys/kernel/config/usb_gadget
name=korvel
log=
other=
action=${1:-}
[ $# -gt 0 ] && shift
while [ $# -gt 0 ]; do
    case $1 in
    --name) name=$2; shift 2 ;;
    --log) log=$2; shift 2 ;;
    --other) other=1; shift ;;
    --) shift; break ;;
    *) echo "usb-drive: unknown option $1" >&2; exit 64 ;;
    esac
done
state=/run/korvel-usb/$name
gadget=$gadgets/$name
othergadget=$gadgets/$name-other

me=usb-drive
. "$here/attach-helpers.sh"

# The sr node of the USB device with vendor:product $1:$2.
sr_of_usb() {
    for d in /sys/bus/usb/devices/*; do
        [ "$(cat "$d/idVendor" 2>/dev/null)" = "$1" ] &&
            [ "$(cat "$d/idProduct" 2>/dev/null)" = "$2" ] || continue
        for b in "$d"/*:1.0/host*/target*/*/block/sr*; do
            [ -e "$b" ] && { basename "$b"; return 0; }
        done
    done
    return 1
}

remove_gadget() {
    g=$1
    [ -d "$g" ] || return 0
    echo "" > "$g/UDC" 2>/dev/null || true
    for l in "$g"/configs/c.1/*.*; do
        [ -L "$l" ] && rm -f "$l"
    done
    rmdir "$g"/configs/c.1/strings/0x409 2>/dev/null || true
    rmdir "$g"/configs/c.1 2>/dev/null || true
    for f in "$g"/functions/*; do
        [ -d "$f" ] && rmdir "$f" 2>/dev/null || true
    done
    rmdir "$g"/strings/0x409 2>/dev/null || true
    rmdir "$g" 2>/dev/null || true
}

detach() {
    [ -d "$state" ] || { echo "usb-drive: $name is not attached" >&2; return 0; }
    echo "" > "$gadget/UDC" 2>/dev/null || true
    remove_gadget "$othergadget"
    pid=$(cat "$state/pid" 2>/dev/null || true)
    if [ -n "$pid" ] && kill "$pid" 2>/dev/null; then
        wait_for 100 sh -c "! kill -0 $pid" || kill -9 "$pid" 2>/dev/null || true
    fi
    umount "$state/ffs" 2>/dev/null || true
    remove_gadget "$gadget"
    rm -rf "$state"
}

# make_gadget DIR PRODUCT-ID PRODUCT: a gadget with one configuration.
make_gadget() {
    mkdir "$1" || die "cannot make the gadget $1"
    echo 0x1209 > "$1/idVendor"
    echo "$2" > "$1/idProduct"
    echo 0x0200 > "$1/bcdUSB"
    mkdir "$1/strings/0x409"
    echo Varnolt > "$1/strings/0x409/manufacturer"
    echo "$3" > "$1/strings/0x409/product"
    echo "$name-$2" > "$1/strings/0x409/serialnumber"
    mkdir -p "$1/configs/c.1/strings/0x409"
    echo "Bulk-Only" > "$1/configs/c.1/strings/0x409/configuration"
}

attach() {
    [ "$(id -u)" -eq 0 ] || die "needs root"
    [ -x "$tool" ] || die "no korvel-usb-drive at $tool (build first, or set KORVEL_USB_DRIVE)"
    [ -e "$state" ] && die "$name is attached already (detach first)"
    # Two UDCs: the drive's and, with --other, the other drive's.
    if [ ! -d /sys/class/udc/dummy_udc.0 ]; then
        modprobe dummy_hcd num=2 ||
            die "cannot load the kernel module dummy_hcd (CONFIG_USB_DUMMY_HCD: a virtual USB controller)"
    fi
    for m in libcomposite usb_f_fs usb-storage sr_mod; do
        modprobe "$m" || die "cannot load the kernel module $m"
    done
    [ -z "$other" ] || modprobe usb_f_mass_storage || die "cannot load the kernel module usb_f_mass_storage"
    modprobe sg 2>/dev/null || true
    [ -d /sys/kernel/config/usb_gadget ] || mount -t configfs configfs /sys/kernel/config 2>/dev/null || true
    [ -d "$gadgets" ] || die "configfs has no usb_gadget (libcomposite, CONFIG_USB_CONFIGFS)"
    [ -d /sys/kernel/tracing/instances ] || mount -t tracefs tracefs /sys/kernel/tracing 2>/dev/null || true
    udc=$(ls /sys/class/udc 2>/dev/null | grep '^dummy_udc' | sort | head -n 1)
    [ -n "$udc" ] || die "no UDC of dummy_hcd in /sys/class/udc"
    otherudc=$(ls /sys/class/udc | grep '^dummy_udc' | sort | sed -n 2p)
    [ -z "$other" ] || [ -n "$otherudc" ] || die "no second UDC for the other drive (dummy_hcd num=2)"

    mkdir -p "$state/ffs"
    [ -n "$log" ] || log=$state/commands.log
    make_gadget "$gadget" 0x0001 "KT72M USB"
    mkdir "$gadget/functions/ffs.$name" || { detach; die "cannot make a FunctionFS function (usb_f_fs, CONFIG_USB_CONFIGFS_F_FS)"; }
    ln -s "$gadget/functions/ffs.$name" "$gadget/configs/c.1/"
    mount -t functionfs "$name" "$state/ffs" || { detach; die "cannot mount FunctionFS $name"; }
    if [ -n "$other" ]; then
        # The kernel's own mass-storage function as a CD-ROM: a foreign drive.
        make_gadget "$othergadget" 0x0002 "Other CD-ROM"
        mkdir "$othergadget/functions/mass_storage.0" || { detach; die "cannot make a mass_storage function (CONFIG_USB_CONFIGFS_MASS_STORAGE)"; }
        # At least 300 blocks of 2048 bytes, or the function takes no medium.
        dd if=/dev/zero of="$state/other.iso" bs=2048 count=320 2>/dev/null
        echo 1 > "$othergadget/functions/mass_storage.0/lun.0/cdrom"
        echo 1 > "$othergadget/functions/mass_storage.0/lun.0/removable"
        echo "$state/other.iso" > "$othergadget/functions/mass_storage.0/lun.0/file" ||
            { detach; die "the mass_storage function refused its backing file"; }
        ln -s "$othergadget/functions/mass_storage.0" "$othergadget/configs/c.1/"
        set -- "$@" --other-gadget "$othergadget:$otherudc"
    fi

    setsid "$tool" --ffs "$state/ffs" --gadget "$gadget" --log "$log" \
        --ready-file "$state/ready" "$@" > "$state/tool.out" 2>&1 < /dev/null &
    echo $! > "$state/pid"
    if ! wait_for 300 test -s "$state/ready"; then
        cat "$state/tool.out" >&2 || true
        detach
        die "korvel-usb-drive did not start"
    fi
    echo "$udc" > "$gadget/UDC" || { detach; die "cannot bind the gadget to $udc"; }
    if ! wait_for 300 sr_of_usb 1209 0001; then
        detach
        die "the kernel attached no CD-ROM device over USB (usb-storage, sr_mod?)"
    fi
    dev=$(sr_of_usb 1209 0001)
    wait_for 100 test -b "/dev/$dev" || { detach; die "/dev/$dev did not appear"; }
    echo "/dev/$dev"
    echo "usb-drive: $name attached as /dev/$dev; command log $log" >&2
}

case $action in
attach) attach "$@" ;;
node) dev=$(sr_of_usb 1209 0001) && echo "/dev/$dev" ;;
detach) detach ;;
*) echo "usage: $0 attach|node|detach [--name NAME] [--log FILE] [--other] [-- TOOL OPTIONS...]" >&2; exit 64 ;;
esac
