#!/bin/sh
# install_test.sh BUILD_DIR: what a development build's install puts where.
# Its real korvel programs carry test images: they must not be installed.
set -eu
b=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-install-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
DESTDIR="$work/root" cmake --install "$b" --prefix /usr/local > "$work/log" 2>&1
installed=$(cd "$work/root" && find . -type f | sort | tr '\n' ' ')
expected="./usr/local/bin/chekval ./usr/local/bin/korvel-sim-kt72m ./usr/local/bin/korvel-sim-rq35vw41 "
status=0
if [ "$installed" != "$expected" ]; then
    echo "FAIL: installed: $installed"
    echo "      expected:  $expected"
    status=1
fi
line="korvel: development build: korvel-kt72m and korvel-rq35vw41 are not installed, since they carry test images and update no real drive (a vendor build installs them)"
if [ "$(grep -cxF "$line" "$work/log")" != 1 ]; then
    echo "FAIL: the install did not say once why the real programs were left out:"
    cat "$work/log"
    status=1
fi
exit $status
