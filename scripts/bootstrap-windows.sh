#!/bin/sh
# bootstrap-windows.sh [build|test] [DIR]: installs what the Windows programs
# need that is missing.
#   build  (the default) what cross-building them needs, nothing more: mingw-w64
#          for i686 and x86_64, and Debian's mbedtls source package, fetched
#          into DIR (default build-deps/): make windows, make release
#   test   that, and what their tests under Wine need: Wine for both
#          architectures (wine32 needs the i386 architecture), `file`
#          (scripts/wine-run.sh tells 64-bit programs by it) and GoogleTest's
#          sources: make test-windows, make test
set -eu
here=$(dirname "$0")
. "$here/apt-common.sh"
set_name=${1:-build}
deps=${2:-build-deps}

case $set_name in
build) packages=$WINDOWS_BUILD_PACKAGES ;;
test) packages="$WINDOWS_BUILD_PACKAGES $WINDOWS_TEST_PACKAGES" ;;
*)
    echo "usage: $0 [build|test] [DIR]" >&2
    exit 2
    ;;
esac
# shellcheck disable=SC2086
install_missing bootstrap-windows $packages
sh "$here/fetch-mbedtls-source.sh" "$deps"
[ "$set_name" = test ] || exit 0

# Wine's 32-bit loader is a 32-bit Linux program. Where the kernel runs none
# (booted with ia32_emulation off), qemu's user-mode emulator can run it: it is
# registered for 32-bit x86 programs through binfmt_misc. Failing that, the
# i686 runs are skipped by the tests.
if ! /usr/lib/wine/wine --version >/dev/null 2>&1 && [ "$(id -u)" -eq 0 ]; then
    if ! command -v qemu-i386 >/dev/null 2>&1; then
        apt_install qemu-user || true
    fi
    binfmt=/proc/sys/fs/binfmt_misc
    [ -f "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || true
    if [ -f "$binfmt/register" ] && [ ! -e "$binfmt/qemu-i386" ] && command -v qemu-i386 >/dev/null; then
        printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$(command -v qemu-i386)"':F' \
            > "$binfmt/register" || true
    fi
    if /usr/lib/wine/wine --version >/dev/null 2>&1; then
        echo "bootstrap-windows: 32-bit programs run through qemu-i386 (slow)"
    else
        echo "bootstrap-windows: this kernel runs no 32-bit programs; the i686 tests will be skipped"
    fi
fi
