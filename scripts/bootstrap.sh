#!/bin/sh
# bootstrap.sh [build|test]: installs the Debian packages that are missing.
#   build  (the default) what building and running the programs needs:
#          make build, make demo
#   test   that, and what the tests, the fuzz targets and the benchmarks need,
#          with Debian's mbedtls source package in build-deps/ for the fuzz
#          targets' instrumented mbed TLS: make test, make fuzz, make bench
set -eu
here=$(dirname "$0")
. "$here/apt-common.sh"

BUILD="build-essential cmake ninja-build libmbedtls-dev libsystemd-dev"
TEST="libgtest-dev clang libclang-rt-14-dev faketime openssl dbus-daemon strace libcap2-bin
ansible-core"

set_name=${1:-build}
case $set_name in
build) packages=$BUILD ;;
test) packages="$BUILD $TEST" ;;
*)
    echo "usage: $0 [build|test]" >&2
    exit 2
    ;;
esac

missing=$(missing_packages $packages)
if [ -n "$missing" ]; then
    echo "bootstrap: installing$missing"
    apt_update
    apt_get install -y -qq --no-install-recommends $missing
fi
if [ "$set_name" = test ]; then
    sh "$here/fetch-mbedtls-source.sh" "$here/../build-deps"
fi
