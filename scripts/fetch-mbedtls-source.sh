#!/bin/sh
# fetch-mbedtls-source.sh DIR: puts Debian's mbedtls source package (.dsc, orig
# and debian tarballs) into DIR, unless an orig tarball is there already. The
# Windows build and the fuzz targets build mbed TLS from it: the sources come
# from Debian, never from this repository.
#
# When apt knows no mbedtls source package, source packages are enabled first:
# in deb822 form by adding deb-src to the Types of debian.sources, and for the
# one-line /etc/apt/sources.list by a deb-src line for each of its deb lines, in
# /etc/apt/sources.list.d/korvel-deb-src.list.
set -eu
. "$(dirname "$0")/apt-common.sh"
deps=$1

if ls "$deps"/mbedtls_*.orig.tar.* >/dev/null 2>&1; then
    exit 0
fi

known() {
    apt-cache showsrc mbedtls 2>/dev/null | grep -q '^Package: mbedtls$'
}

apt_update
if ! known; then
    deb822=/etc/apt/sources.list.d/debian.sources
    if [ -f "$deb822" ] && grep -q '^Types: deb$' "$deb822"; then
        as_root sed -i 's/^Types: deb$/Types: deb deb-src/' "$deb822"
        echo "fetch-mbedtls-source: source packages enabled in $deb822"
    fi
    oneline=/etc/apt/sources.list
    extra=/etc/apt/sources.list.d/korvel-deb-src.list
    if [ -f "$oneline" ] && grep -q '^[[:space:]]*deb[[:space:]]' "$oneline"; then
        {
            echo "# Source packages for building mbed TLS from Debian's sources (korvel's scripts/fetch-mbedtls-source.sh)"
            sed -n 's/^[[:space:]]*deb[[:space:]]\{1,\}/deb-src /p' "$oneline"
        } | as_root tee "$extra" >/dev/null
        echo "fetch-mbedtls-source: source packages enabled in $extra"
    fi
    apt_update
    if ! known; then
        echo "fetch-mbedtls-source: apt knows no mbedtls source package; add a deb-src line for Debian 12 to apt's sources" >&2
        exit 1
    fi
fi

mkdir -p "$deps"
(cd "$deps" && apt-get -o DPkg::Lock::Timeout=600 -qq source --download-only mbedtls)
ls "$deps"/mbedtls_*.orig.tar.* >/dev/null
