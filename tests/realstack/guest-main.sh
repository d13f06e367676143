#!/bin/sh
# Stage two of the test guest, started by its initramfs: runs from the host's
# root (read-only, under a tmpfs overlay), sets up the kernel's interfaces,
# runs the scenario named on the kernel command line with its results going
# to /realstack-out, and switches the guest off.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root LC_ALL=C
out=/realstack-out
scenario=
tree=
for word in $(cat /proc/cmdline); do
    case $word in
    korvel.scenario=*) scenario=${word#korvel.scenario=} ;;
    korvel.tree=*) tree=${word#korvel.tree=} ;;
    esac
done

mount -t tmpfs -o mode=0755 run /run
# The tree may itself lie under /tmp or /root (a clone in /tmp, say): it is
# held aside and bound back into the fresh tmpfs at the same path.
mkdir -p /run/korvel-tree
mount -o bind "$tree" /run/korvel-tree
mount -t tmpfs -o mode=1777 tmp /tmp
mount -t tmpfs -o mode=0700 root /root
case $tree in
/tmp/* | /root/*)
    mkdir -p "$tree"
    mount -o bind /run/korvel-tree "$tree"
    ;;
esac
mkdir -p /dev/pts
mount -t devpts devpts /dev/pts
modprobe configfs
mount -t configfs configfs /sys/kernel/config
mount -t tracefs tracefs /sys/kernel/tracing
hostname realstack-guest
# The system log, as a machine has one: korvel's records land in $out/syslog.
/bin/busybox syslogd -n -O "$out/syslog" &
syslogd=$!

{
    echo "kernel=$(uname -r)"
    echo "scenario=$scenario"
    echo "started=$(cut -d' ' -f1 /proc/uptime)"
} > "$out/guest.txt"

cd "$tree" && . tests/realstack/scenarios.sh
if type "scenario_$scenario" > /dev/null 2>&1; then
    ( set -x; "scenario_$scenario" ) > "$out/scenario.log" 2>&1
    echo "scenario-exit=$?" >> "$out/guest.txt"
else
    echo "scenario-exit=unknown scenario $scenario" >> "$out/guest.txt"
fi
echo "ended=$(cut -d' ' -f1 /proc/uptime)" >> "$out/guest.txt"
kill "$syslogd" 2>/dev/null
dmesg > "$out/dmesg.txt"
sync
/bin/busybox poweroff -f
