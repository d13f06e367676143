#!/bin/sh
# Attaches the project's drive model to this Linux machine as a real SCSI
# CD/DVD device (/dev/srN), through the kernel's target_core_user (TCMU) and
# tcm_loop modules, or takes it away again. Run as root.
#
#   scripts/tcmu-drive.sh attach [--name NAME] [--log FILE] [-- DRIVE OPTIONS...]
#       starts korvel-tcmu-drive with the drive options (see its --help),
#       prints the device node, and leaves the drive attached
#   scripts/tcmu-drive.sh detach [--name NAME]
#
# The handler is build/korvel-tcmu-drive of this tree, or $KORVEL_TCMU_DRIVE.
# Its command log goes to /run/korvel-tcmu/NAME/commands.log unless --log.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
handler=${KORVEL_TCMU_DRIVE:-$here/../build/korvel-tcmu-drive}
cfg=/sys/kernel/config/target
name=korvel
log=
action=${1:-}
[ $# -gt 0 ] && shift
while [ $# -gt 0 ]; do
    case $1 in
    --name) name=$2; shift 2 ;;
    --log) log=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "tcmu-drive: unknown option $1" >&2; exit 64 ;;
    esac
done
state=/run/korvel-tcmu/$name

me=tcmu-drive
. "$here/attach-helpers.sh"

sr_of_host() {
    for b in /sys/class/scsi_host/host"$1"/device/target*/*/block/*; do
        [ -e "$b" ] && { basename "$b"; return 0; }
    done
    return 1
}

detach() {
    [ -d "$state" ] || { echo "tcmu-drive: $name is not attached" >&2; return 0; }
    wwn=$(cat "$state/wwn" 2>/dev/null || true)
    tpg=$cfg/loopback/$wwn/tpgt_1
    if [ -n "$wwn" ] && [ -d "$tpg" ]; then
        rm -f "$tpg/lun/lun_0/$name"
        rmdir "$tpg/lun/lun_0" 2>/dev/null || true
        echo NULL > "$tpg/nexus" 2>/dev/null || true
        rmdir "$tpg" 2>/dev/null || true
        rmdir "$cfg/loopback/$wwn" 2>/dev/null || true
    fi
    pid=$(cat "$state/pid" 2>/dev/null || true)
    if [ -n "$pid" ] && kill "$pid" 2>/dev/null; then
        wait_for 100 sh -c "! kill -0 $pid" || kill -9 "$pid" 2>/dev/null || true
    fi
    core=$(cat "$state/core" 2>/dev/null || true)
    [ -n "$core" ] && [ -d "$core" ] && rmdir "$core"
    rm -rf "$state"
}

attach() {
    [ "$(id -u)" -eq 0 ] || die "needs root"
    [ -x "$handler" ] || die "no handler at $handler (build first, or set KORVEL_TCMU_DRIVE)"
    [ -e "$state" ] && die "$name is attached already (detach first)"
    for m in target_core_user tcm_loop sr_mod; do
        modprobe "$m" || die "cannot load the kernel module $m"
    done
    modprobe sg 2>/dev/null || true
    [ -d "$cfg" ] || mount -t configfs configfs /sys/kernel/config 2>/dev/null || true
    [ -d "$cfg/core" ] || die "configfs has no target/core (target_core_mod missing?)"
    [ -d /sys/kernel/tracing/instances ] || mount -t tracefs tracefs /sys/kernel/tracing 2>/dev/null || true

    mkdir -p "$state"
    [ -n "$log" ] || log=$state/commands.log
    core=$cfg/core/user_1/$name
    mkdir -p "$cfg/core/user_1"
    mkdir "$core" || die "cannot make $core"
    echo "$core" > "$state/core"
    echo "dev_config=korvel/$name,dev_size=1048576" > "$core/control"
    echo 1 > "$core/enable"
    # The model answers at once; a command that waits this long has no
    # handler any more and is failed by the kernel (default 30 s).
    echo 10 > "$core/attrib/cmd_time_out" 2>/dev/null || true

    # The loopback port makes the SCSI host; the LUN comes once the handler serves.
    suffix=$(od -An -N5 -tx1 /dev/urandom | tr -d ' \n')
    wwn=naa.50014059$(echo "$suffix" | cut -c1-8)
    echo "$wwn" > "$state/wwn"
    tpg=$cfg/loopback/$wwn/tpgt_1
    mkdir -p "$tpg" || { detach; die "cannot make the loopback port $wwn"; }
    host=$(cut -d: -f1 "$tpg/address" 2>/dev/null || true)
    if [ -z "$host" ]; then
        for h in /sys/class/scsi_host/host*; do
            [ "$(cat "$h/proc_name" 2>/dev/null)" = tcm_loopback ] && host=${h##*host}
        done
    fi
    [ -n "$host" ] || { detach; die "no SCSI host for the loopback port"; }

    setsid "$handler" --device "$name" --scsi-host "$host" --log "$log" \
        --ready-file "$state/ready" "$@" > "$state/handler.out" 2>&1 < /dev/null &
    echo $! > "$state/pid"
    if ! wait_for 300 test -s "$state/ready"; then
        cat "$state/handler.out" >&2 || true
        detach
        die "the handler did not start"
    fi

    echo "naa.50014058$(echo "$suffix" | cut -c3-10)" > "$tpg/nexus"
    mkdir "$tpg/lun/lun_0"
    ln -s "$core" "$tpg/lun/lun_0/$name"
    if ! wait_for 600 sr_of_host "$host"; then
        detach
        die "the kernel attached no CD-ROM device (sr_mod?)"
    fi
    dev=$(sr_of_host "$host")
    echo "/dev/$dev" > "$state/device"
    wait_for 100 test -b "/dev/$dev" || { detach; die "/dev/$dev did not appear"; }
    echo "/dev/$dev"
    echo "tcmu-drive: $name attached as /dev/$dev; command log $log" >&2
}

case $action in
attach) attach "$@" ;;
detach) detach ;;
*) echo "usage: $0 attach|detach [--name NAME] [--log FILE] [-- DRIVE OPTIONS...]" >&2; exit 64 ;;
esac
