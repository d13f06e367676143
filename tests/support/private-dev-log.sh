#!/bin/sh
# private-dev-log.sh SOCKET PROGRAM [ARGS...]: runs PROGRAM with SOCKET as the
# system log's socket (/dev/log), in a mount namespace of its own whose /dev
# holds only null and log, so that a test reads what the program logs and
# nothing reaches the machine's own log. Needs root, as the other namespace
# tests do.
set -eu
. "$(dirname "$0")/private-mount-namespace.sh"
enter_private_mount_namespace "$@"
socket=$1
shift
mount -t tmpfs -o mode=0755 none /dev
mknod -m 0666 /dev/null c 1 3
: > /dev/log
mount --bind "$socket" /dev/log
exec "$@"
