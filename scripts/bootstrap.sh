#!/bin/sh
# bootstrap.sh [build|test-build|release|test|all]: installs the Debian
# packages that are missing, in one installation, and fetches Debian's mbedtls
# source package into build-deps/ (the shipped programs' mbed TLS is built from
# it). The sets are in scripts/apt-common.sh.
#   build       (the default) what building and running the programs needs:
#               make build, make demo
#   test-build  build's, and what building the tests needs: make test installs
#               it first, then the rest of `all` while build/ is made
#   release     build's, and what making a release needs: the Windows cross
#               tools, dpkg-dev and debhelper (the package), zip, osslsigncode,
#               pandoc (README.txt): make release
#   test        all of those, and the tools that the tests, the fuzz targets and
#               the benchmarks run: make fuzz, make bench
#   all         test's, Wine (scripts/bootstrap-windows.sh test) and the
#               real-kernel guests' (scripts/bootstrap-realstack.sh): make test
set -eu
here=$(dirname "$0")
. "$here/apt-common.sh"

set_name=${1:-build}
packages=$BUILD_PACKAGES
case $set_name in
build) ;;
test-build) packages="$packages $TEST_BUILD_PACKAGES" ;;
release) packages="$packages $RELEASE_PACKAGES $WINDOWS_BUILD_PACKAGES" ;;
test) packages="$packages $RELEASE_PACKAGES $WINDOWS_BUILD_PACKAGES $TEST_PACKAGES" ;;
all)
    packages="$packages $RELEASE_PACKAGES $WINDOWS_BUILD_PACKAGES $TEST_PACKAGES
$WINDOWS_TEST_PACKAGES $REALSTACK_PACKAGES"
    ;;
*)
    echo "usage: $0 [build|test-build|release|test|all]" >&2
    exit 2
    ;;
esac

# shellcheck disable=SC2086
install_missing bootstrap $packages
sh "$here/fetch-mbedtls-source.sh" "$here/../build-deps"
# What Wine's 32-bit side needs beyond packages.
[ "$set_name" != all ] || sh "$here/bootstrap-windows.sh" test "$here/../build-deps"
