#!/bin/sh
# wine-run.sh PREFIX PROGRAM [ARGS...]: runs a Windows program under Wine in the
# build tree's own prefix, made on first use; Wine's own diagnostics are off.
# wine-run.sh --stop PREFIX: ends the prefix's server and every Wine process in it.
#
# Each prefix has one server that stays until --stop (CTest's wine_server
# fixture stops it after the last test). Debian's wineserver otherwise ends the
# moment its last client leaves, and a client that connects just then fails
# with "recvmsg: Connection reset by peer": tests start Wine side by side.
#
# 64-bit programs go to wine64 directly: Debian's `wine` starts its 32-bit
# loader first, which fails where the kernel runs no 32-bit programs.
set -eu
stop=
if [ "$1" = --stop ]; then
    stop=1
    shift
fi
prefix=$1
shift
case $prefix in
/*) ;;
*) prefix=$PWD/$prefix ;;   # Wine takes only absolute prefixes
esac
# KORVEL_WINEDEBUG: Wine's diagnostics a test asks for (WINEDEBUG), none by default.
export WINEPREFIX="$prefix" WINEDEBUG="${KORVEL_WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
# Debian's Wine keeps its server's folder under TMPDIR (a new wine-XXXXXX per
# prefix): next to the prefix it goes with the build tree instead of staying in /tmp.
export TMPDIR="$prefix.tmp"
if [ -n "$stop" ]; then
    # 1: no server was running.
    wineserver -k || [ $? = 1 ]
    exit 0
fi
mkdir -p "$TMPDIR" "$prefix"
here=$(cd "$(dirname "$0")" && pwd)
loader=wine
case "$(file -b "$1" 2>/dev/null)" in
*PE32+*) loader=/usr/lib/wine/wine64 ;;
esac
# Without Debian's wine*-preloader (only suggested) nothing reserves Wine's
# fixed addresses before the C library's heap lands at a random place, and
# about one start in a few thousand failed with "failed to map the shared user
# data" (exit 1, nothing shown under WINEDEBUG=-all). Without address
# randomization the heap stays right after the loader, far below them.
loader="setarch -R $loader"
# Tests may start in parallel: one of them starts the server and makes the
# prefix, the others wait.
(
    flock 9
    # The server opens the files its clients name, devices too: as root it
    # runs where no optical drive can be reached, like the programs under test.
    # Neither it nor Wine's own processes below get the lock or the caller's
    # output: they outlive the caller, and whoever reads its output would wait
    # for them.
    drives=
    [ "$(id -u)" != 0 ] || drives="$here/../tests/support/without-drives.sh"
    started=1
    $drives wineserver -p </dev/null >/dev/null 2>&1 9>&- || {
        status=$?
        started=
        if [ $status != 2 ]; then   # 2: a server is running already
            echo "wine-run.sh: no Wine server could start for $prefix" >&2
            [ -z "$drives" ] || $drives true
            exit 1
        fi
    }
    # A new server: Wine's own processes (services, the desktop) start here.
    if [ ! -f "$prefix/.made" ]; then
        $loader wineboot.exe -i </dev/null >/dev/null 2>&1 9>&- || true
        touch "$prefix/.made"
    elif [ -n "$started" ]; then
        $loader wineboot.exe </dev/null >/dev/null 2>&1 9>&- || true
    fi
) 9>"$prefix.lock"
exec $loader "$@"
