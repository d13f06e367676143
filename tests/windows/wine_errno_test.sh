#!/bin/sh
# wine_errno_test.sh BUILD WINE_RUN PREFIX: what Wine makes of the kernel's
# errno on a device that went away, and what korvel's seam then concludes.
# The errno comes from a preloaded shim (errno_shim.c); the program under Wine
# reads a file and reports the Windows error (errno_probe.cpp).
set -eu
build=$1 wine_run=$2 prefix=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "$build/wine-errno.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc -shared -fPIC -O1 -o "$work/errno_shim.so" "$here/errno_shim.c" -ldl
echo data > "$work/korvel-errno"
failed=0
# errno, the Windows error, and the seam's answer on C: and on a letter without a device.
# Under Wine C: is a folder that passes no command, as the folder a letter falls
# back to once its /dev node went away: a code that may say gone is taken so there.
while read -r errno expected; do
    got=$(KORVEL_SHIM_ERRNO=$errno LD_PRELOAD="$work/errno_shim.so" \
          sh "$wine_run" "$prefix" "$build/errno_probe.exe" "$work/korvel-errno" | tr -d '\r')
    if [ "$got" != "$expected" ]; then
        echo "errno $errno: expected \"$expected\", got \"$got\""
        failed=1
    else
        echo "errno $errno: $got"
    fi
done <<'ROWS'
19 error 31 gone yes, where the letter lost its device yes
6 error 433 gone yes, where the letter lost its device yes
9 error 6 gone yes, where the letter lost its device yes
5 error 21 gone no, where the letter lost its device no
110 error 31 gone yes, where the letter lost its device yes
ROWS
exit $failed
