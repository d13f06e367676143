# Sourced by tcmu-drive.sh and usb-drive.sh, which set $me to their name.

die() {
    echo "$me: $*" >&2
    exit 1
}

# Waits up to $1 tenths of a second for the command in $2 to succeed.
wait_for() {
    n=$1
    shift
    while ! "$@" > /dev/null 2>&1; do
        n=$((n - 1))
        [ $n -gt 0 ] || return 1
        sleep 0.1
    done
}
