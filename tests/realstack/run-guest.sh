#!/bin/sh
# run-guest.sh SCENARIO OUTDIR [SECONDS]
# run-guest.sh --check
# Boots Debian's kernel (linux-image-amd64) in QEMU's software emulation, runs
# one scenario of tests/realstack/scenarios.sh in it and leaves the results in
# OUTDIR; the guest's console goes apart, to OUTDIR/console.log. The guest
# sees the host's root read-only (virtio-9p, under a tmpfs overlay) and OUTDIR
# writable. A guest still running after SECONDS (default 600) is killed and
# reported as a failure. Exit: 0 when the scenario ran to its end, 1 when not,
# 2 when this machine cannot run a guest at all (one line says why). --check
# only looks whether this machine can run a guest.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tree=$(cd "$here/../.." && pwd)
check=
if [ "${1:-}" = --check ]; then
    check=1
    set -- check /dev/null
fi
[ $# -ge 2 ] || { echo "usage: $0 SCENARIO OUTDIR [SECONDS] | --check" >&2; exit 64; }
scenario=$1
out=$2
bound=${3:-600}
work=$tree/build/realstack
qemu=${KORVEL_QEMU:-qemu-system-x86_64}

cannot() {
    echo "realstack: cannot run a guest: $*" >&2
    exit 2
}

command -v "$qemu" > /dev/null 2>&1 || cannot "no $qemu (scripts/bootstrap-realstack.sh installs qemu-system-x86)"
kernel=${KORVEL_GUEST_KERNEL:-}
if [ -z "$kernel" ]; then
    for k in $(ls /boot/vmlinuz-*-amd64 2>/dev/null | sort -V); do
        [ -d "/lib/modules/${k#/boot/vmlinuz-}" ] && kernel=$k
    done
fi
[ -n "$kernel" ] && [ -r "$kernel" ] || cannot "no readable Debian kernel with its modules in /boot (linux-image-amd64)"
release=${kernel#/boot/vmlinuz-}
[ -d "/lib/modules/$release" ] || cannot "no modules for $release in /lib/modules"
case $tree in
*[!A-Za-z0-9/._-]*) cannot "the tree's path $tree has characters the kernel command line cannot carry" ;;
esac
"$qemu" -accel help 2>/dev/null | grep -qx tcg || cannot "$qemu offers no software emulation (tcg)"
[ -x "$tree/build/korvel-tcmu-drive" ] && [ -x "$tree/build/tests/realstack-run" ] ||
    cannot "nothing built in $tree/build (make build)"
case $scenario in
usb_* | wine_*)
    [ -x "$tree/build/korvel-usb-drive" ] || cannot "no korvel-usb-drive in $tree/build (make build)" ;;
esac
[ -z "$check" ] || exit 0
case $scenario in
wine_x86_64) exe=$tree/build-win64/korvel-kt72m.exe ;;
wine_i686) exe=$tree/build-win32/korvel-kt72m.exe ;;
*) exe= ;;
esac
if [ -n "$exe" ] && [ ! -f "$exe" ]; then
    echo "realstack: no $exe: build the Windows programs first (make windows)" >&2
    exit 1
fi

mkdir -p "$work"
initramfs=$work/initramfs-$release.gz
(
    flock 9
    if [ ! -s "$initramfs" ] || [ "$here/make-initramfs.sh" -nt "$initramfs" ] ||
        [ "$here/initramfs-init.sh" -nt "$initramfs" ]; then
        sh "$here/make-initramfs.sh" "$release" "$initramfs"
    fi
) 9> "$work/initramfs.lock"
memory=1024
case $scenario in
wine_*)
    sh "$here/prepare-wine.sh" "$work"
    memory=2048
    ;;
esac

rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
# How the runner ended, for tests that read a guest their fixture booted.
trap 'echo "runner-exit=$?" >> "$out/runner.txt"' EXIT
start=$(date +%s)
rc=0
# -cpu max without SMAP: QEMU 7.2's emulation of SMAP breaks Wine's system-call return.
# no_timer_check: on a busy host the emulated guest's early check of the IO-APIC timer
# can miss its ticks, and the kernel then panics ("IO-APIC + timer doesn't work").
timeout --kill-after=10 "$bound" "$qemu" -accel tcg -cpu max,-smap -smp 1 -m "$memory" \
    -nodefaults -display none -no-reboot -no-user-config \
    -kernel "$kernel" -initrd "$initramfs" \
    -append "console=ttyS0 quiet panic=-1 no_timer_check korvel.main=$here/guest-main.sh korvel.tree=$tree korvel.scenario=$scenario" \
    -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap \
    -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
    -fsdev "local,id=results,path=$out,security_model=none" \
    -device virtio-9p-pci,fsdev=results,mount_tag=results \
    -serial "file:$out/console.log" || rc=$?
seconds=$(($(date +%s) - start))
echo "guest-seconds=$seconds" >> "$out/runner.txt"
if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    echo "realstack: the guest of $scenario overran its bound of $bound s and was killed; console kept in $out/console.log" >&2
    exit 1
fi
if ! grep -q '^scenario-exit=' "$out/guest.txt" 2>/dev/null; then
    echo "realstack: the guest of $scenario ended (qemu exit $rc) without finishing its scenario; console kept in $out/console.log" >&2
    exit 1
fi
if grep -q '^scenario-exit=unknown scenario' "$out/guest.txt"; then
    echo "realstack: tests/realstack/scenarios.sh has no scenario $scenario" >&2
    exit 1
fi
echo "realstack: $scenario ran in the guest in $seconds s; results in $out"
