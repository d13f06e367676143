#!/bin/sh
# private-dev-log.sh SOCKET PROGRAM [ARGS...]: runs PROGRAM with SOCKET as the
# system log's socket (/dev/log), in a mount namespace of its own whose /dev
# holds only null and log, so that a test reads what the program logs and
# nothing reaches the machine's own log. Needs root, as the other namespace
# tests do.
set -eu
if [ "${KORVEL_IN_LOG_NAMESPACE:-}" != 1 ]; then
    if ! why=$(unshare -m --propagation private true 2>&1); then
        echo "private-dev-log.sh: this machine cannot make a private mount namespace here" \
             "($(printf '%s' "$why" | head -n 1)): run the tests as root, outside a plain chroot" >&2
        exit 1
    fi
    KORVEL_IN_LOG_NAMESPACE=1 exec unshare -m --propagation private "$0" "$@"
fi
unset KORVEL_IN_LOG_NAMESPACE
socket=$1
shift
mount -t tmpfs -o mode=0755 none /dev
mknod -m 0666 /dev/null c 1 3
: > /dev/log
mount --bind "$socket" /dev/log
exec "$@"
