#!/bin/sh
# bootstrap.sh [build|release|test|all]: installs the Debian packages that are
# missing, in one installation, and fetches Debian's mbedtls source package
# into build-deps/ (the shipped programs' mbed TLS is built from it). The sets
# are in scripts/apt-common.sh.
#   build    (the default) what building and running the programs needs:
#            make build, make demo
#   release  that, and what making a release needs: the Windows cross tools,
#            dpkg-dev and debhelper (the package), zip, osslsigncode, pandoc
#            (README.txt): make release
#   test     all of that, and what the tests, the fuzz targets and the
#            benchmarks need: make fuzz, make bench
#   all      all of that, Wine (scripts/bootstrap-windows.sh test) and the
#            real-kernel guests (scripts/bootstrap-realstack.sh): make test
set -eu
here=$(dirname "$0")
. "$here/apt-common.sh"

set_name=${1:-build}
packages=$BUILD_PACKAGES
case $set_name in
build) ;;
release) packages="$packages $RELEASE_PACKAGES $WINDOWS_BUILD_PACKAGES" ;;
test) packages="$packages $RELEASE_PACKAGES $WINDOWS_BUILD_PACKAGES $TEST_PACKAGES" ;;
all)
    packages="$packages $RELEASE_PACKAGES $WINDOWS_BUILD_PACKAGES $TEST_PACKAGES
$WINDOWS_TEST_PACKAGES $REALSTACK_PACKAGES"
    ;;
*)
    echo "usage: $0 [build|release|test|all]" >&2
    exit 2
    ;;
esac

# shellcheck disable=SC2086
install_missing bootstrap $packages
sh "$here/fetch-mbedtls-source.sh" "$here/../build-deps"
# What Wine's 32-bit side needs beyond packages.
[ "$set_name" != all ] || sh "$here/bootstrap-windows.sh" test "$here/../build-deps"
