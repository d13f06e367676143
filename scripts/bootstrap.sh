#!/bin/sh
# bootstrap.sh [build|release|test]: installs the Debian packages that are
# missing, and fetches Debian's mbedtls source package into build-deps/ (the
# shipped programs' mbed TLS is built from it).
#   build    (the default) what building and running the programs needs:
#            make build, make demo
#   release  that, and what making a release needs: the Windows cross tools
#            (scripts/bootstrap-windows.sh build), dpkg-dev and debhelper (the
#            package), zip, osslsigncode, pandoc (README.txt): make release
#   test     all of that, and what the tests, the fuzz targets and the
#            benchmarks need: make test, make fuzz, make bench
set -eu
here=$(dirname "$0")
. "$here/apt-common.sh"

BUILD="build-essential cmake ninja-build libmbedtls-dev libsystemd-dev"
RELEASE="dpkg-dev debhelper zip osslsigncode pandoc"
TEST="libgtest-dev clang libclang-rt-14-dev faketime openssl dbus-daemon strace libcap2-bin
lintian mmdebstrap unzip ansible-core"

set_name=${1:-build}
case $set_name in
build) packages=$BUILD ;;
release) packages="$BUILD $RELEASE" ;;
test) packages="$BUILD $RELEASE $TEST" ;;
*)
    echo "usage: $0 [build|release|test]" >&2
    exit 2
    ;;
esac

missing=$(missing_packages $packages)
if [ -n "$missing" ]; then
    echo "bootstrap: installing$missing"
    apt_update
    apt_install $missing
fi
if [ "$set_name" = build ]; then
    sh "$here/fetch-mbedtls-source.sh" "$here/../build-deps"
else
    sh "$here/bootstrap-windows.sh" build "$here/../build-deps"
fi
