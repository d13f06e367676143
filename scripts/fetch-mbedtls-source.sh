#!/bin/sh
# fetch-mbedtls-source.sh DIR: puts Debian's mbedtls source package (.dsc, orig
# and debian tarballs) into DIR, unless an orig tarball is there already. Every
# build compiles the shipped programs' mbed TLS from it: the sources come from
# Debian, never from this repository.
#
# apt's own sources, lists and caches stay as they are: the source package is
# looked up through a deb-src copy of the machine's Debian sources, with lists
# and caches in a temporary folder that is removed afterwards.
set -eu
deps=$1

if ls "$deps"/mbedtls_*.orig.tar.* >/dev/null 2>&1; then
    exit 0
fi
mkdir -p "$deps"
deps=$(cd "$deps" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/korvel-apt-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/parts" "$tmp/lists/partial" "$tmp/cache/archives/partial"

# deb822 files: their deb entries as deb-src; one-line files: each deb line.
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
         { deb = 0; out = ""
           for (i = 1; i <= NF; i++) {
               if ($i ~ /^Types:/) { if ((" " substr($i, 7) " ") ~ /[ \t]deb[ \t]/) deb = 1; $i = "Types: deb-src" }
               out = out $i "\n" }
           if (deb) print out }' "$f" \
        > "$tmp/parts/$(basename "$f")"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]\{1,\}/deb-src /p' "$f"
done > "$tmp/sources.list"

set -- -o Dir::Etc::SourceList="$tmp/sources.list" -o Dir::Etc::SourceParts="$tmp/parts" \
    -o Dir::State::Lists="$tmp/lists" -o Dir::Cache="$tmp/cache" \
    -o APT::Sandbox::User=root -o Debug::NoLocking=1
if ! out=$(apt-get -qq "$@" update 2>&1); then
    printf '%s\n' "$out" >&2
    echo "fetch-mbedtls-source: could not read the deb-src lists of apt's Debian sources" >&2
    exit 1
fi
if ! out=$(cd "$deps" && apt-get -qq "$@" source --download-only mbedtls 2>&1); then
    printf '%s\n' "$out" >&2
    echo "fetch-mbedtls-source: no mbedtls source package found through apt's sources (/etc/apt): add Debian 12's mirror there" >&2
    exit 1
fi
ls "$deps"/mbedtls_*.orig.tar.* >/dev/null
