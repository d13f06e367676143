#!/bin/sh
# release.sh [--check]: `make release`. From the checkout's vendor build tree
# build/ (cmake --preset default -DKORVEL_PKI_DIR=... -DKORVEL_IMAGE_DIR=...,
# optionally -DKORVEL_CODESIGN_*), builds the Linux programs and both Windows
# builds (build-win32/, build-win64/) and writes build/release/:
#   korvel_VERSION_ARCH.deb        korvel-kt72m, korvel-rq35vw41, chekval, their
#                                  manual pages, the copyright record
#   korvel-VERSION-windows.zip     the i686 programs at the top, the x86_64 ones
#                                  in x64\, README.txt, the licence texts
#   SHA256SUMS                     over both
# The same commit, certificates, images (and code-signing key) give the same
# bytes: times come from SOURCE_DATE_EPOCH (default: the last commit's time),
# owners, modes and orders are fixed.
# --check only says whether build/ can make a release.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
b=$src/build
pkg=$src/packaging
refuse() {
    echo "make release: $*" >&2
    exit 1
}
say() { echo "korvel release: $*"; }

how="configure a vendor build: cmake --preset default -DKORVEL_PKI_DIR=... -DKORVEL_IMAGE_DIR=... (README: Making a release)"
kind=$(sed -n 's/^set(KORVEL_BUILD_KIND "\(.*\)")$/\1/p' "$b/korvel-build.cmake" 2>/dev/null || true)
case $kind in
vendor) ;;
development) refuse "build/ is a development build: its programs carry test images signed with public development keys and update no drive; $how" ;;
*) refuse "build/ is not configured; $how" ;;
esac
[ "${1:-}" != --check ] || exit 0

# The checkout's own history only (not that of a repository it lies in).
commit=""
if [ "$(git -C "$src" rev-parse --show-toplevel 2>/dev/null)" = "$src" ]; then
    commit=$(git -C "$src" rev-parse HEAD)
fi
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    [ -n "$commit" ] ||
        refuse "$src has no git history: set SOURCE_DATE_EPOCH to the release's time (seconds since 1970)"
    SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct)
fi
case $SOURCE_DATE_EPOCH in
'' | *[!0-9]*) refuse "SOURCE_DATE_EPOCH must be seconds since 1970, not '$SOURCE_DATE_EPOCH'" ;;
esac
export SOURCE_DATE_EPOCH
export LC_ALL=C TZ=UTC
umask 022
cd "$src"

# ---- the programs ---------------------------------------------------------------
cmake --preset default > /dev/null
. "$b/korvel-release.env"
cmake --build --preset default --target chekval korvel-kt72m korvel-rq35vw41
signed=""
[ "$KORVEL_CODESIGN" = none ] || signed=_signed
for arch in i686 x86_64; do
    cmake --preset "mingw-$arch" > /dev/null
    cmake --build --preset "mingw-$arch" --target "chekval$signed" "korvel-kt72m$signed" \
        "korvel-rq35vw41$signed"
done
version=$KORVEL_VERSION
date=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)

out=$b/release
stage=$b/release-stage
rm -rf "$out" "$stage"
mkdir -p "$out" "$stage"

# Fixed times and modes on everything under $1: what an archive records.
settle() {
    find "$1" -type d -exec chmod 0755 {} +
    find "$1" -type f ! -perm -u+x -exec chmod 0644 {} +
    find "$1" -type f -perm -u+x -exec chmod 0755 {} +
    find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# ---- korvel_VERSION_ARCH.deb ---------------------------------------------------------
arch=$(dpkg --print-architecture)
root=$stage/deb
doc=$root/usr/share/doc/korvel
mkdir -p "$root/DEBIAN" "$root/usr/bin" "$root/usr/share/man/man1" "$root/usr/share/man/man8" "$doc"
for p in chekval korvel-kt72m korvel-rq35vw41; do
    cp "$b/$p" "$root/usr/bin/$p"
done
man_page() {   # man_page TEMPLATE OUT PROGRAM MODEL ACCEPTS
    upper=$(printf '%s' "$3" | tr '[:lower:]' '[:upper:]')
    sed -e "s|@PROGRAM_UPPER@|$upper|g" -e "s|@PROGRAM@|$3|g" -e "s|@MODEL@|$4|g" \
        -e "s|@ACCEPTS@|$5|g" -e "s|@VERSION@|$version|g" -e "s|@DATE@|$date|g" "$1" |
        gzip -9n > "$2"
}
man_page "$pkg/man/korvel.8.in" "$root/usr/share/man/man8/korvel-kt72m.8.gz" korvel-kt72m KT72M \
    'It updates a drive that reports vendor VARNOLT and product "Optical Drive": from firmware KT10, KT11 or KT12 to KT12, and from KW10, KW11 or KW12 to KW12.'
man_page "$pkg/man/korvel.8.in" "$root/usr/share/man/man8/korvel-rq35vw41.8.gz" korvel-rq35vw41 RQ35VW41 \
    'It updates a drive that reports vendor TOLVANEK and product "BD\\-RE\\ \\ RQ35VW41" (two blanks): from firmware 1.00 or 1.01 to 1.02.'
man_page "$pkg/man/chekval.1.in" "$root/usr/share/man/man1/chekval.1.gz" chekval "" ""
cp "$pkg/deb/copyright" "$doc/copyright"
{
    echo "korvel ($version) stable; urgency=medium"
    echo
    echo "  * Release $version${commit:+ (commit $commit)}."
    echo
    echo " -- $KORVEL_PACKAGE_MAINTAINER  $(date -u -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n > "$doc/changelog.gz"

# The Depends line, as dpkg-shlibdeps finds it for the three programs.
shlibs=$stage/shlibs
mkdir -p "$shlibs/debian"
printf 'Source: korvel\n\nPackage: korvel\nArchitecture: any\n' > "$shlibs/debian/control"
depends=$(cd "$shlibs" && dpkg-shlibdeps -O "$root/usr/bin/chekval" "$root/usr/bin/korvel-kt72m" \
    "$root/usr/bin/korvel-rq35vw41" 2>"$stage/shlibdeps.log" | sed -n 's/^shlibs:Depends=//p') ||
    { cat "$stage/shlibdeps.log" >&2; refuse "dpkg-shlibdeps failed"; }
[ -n "$depends" ] || { cat "$stage/shlibdeps.log" >&2; refuse "dpkg-shlibdeps found no dependencies"; }

settle "$root"
size=$(find "$root/usr" -type f -printf '%s\n' | awk '{ k += int(($1 + 1023) / 1024) } END { print k }')
cat > "$root/DEBIAN/control" <<EOF
Package: korvel
Version: $version
Architecture: $arch
Maintainer: $KORVEL_PACKAGE_MAINTAINER
Installed-Size: $size
Depends: $depends
Section: admin
Priority: optional
Description: firmware updater for the KT72M and RQ35VW41 optical drives
 korvel-kt72m updates the firmware of a KT72M drive, korvel-rq35vw41 that of
 a RQ35VW41. Each finds its drive, picks the firmware image it carries for the
 revision the drive runs, checks the image's signature with chekval, sends it
 to the drive and follows the drive until it runs the new firmware.
 .
 The programs need root (or the CAP_SYS_RAWIO capability, which this package
 does not grant) to send firmware to a drive.
EOF
(cd "$root" && find usr -type f | sort | xargs md5sum) > "$root/DEBIAN/md5sums"
settle "$root/DEBIAN"
deb=korvel_${version}_$arch.deb
dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$root" "$out/$deb" > /dev/null

# ---- korvel-VERSION-windows.zip ------------------------------------------------------
zipdir=$stage/zip
mkdir -p "$zipdir/x64" "$zipdir/licenses"
for p in chekval korvel-kt72m korvel-rq35vw41; do
    from=$p.exe
    [ -z "$signed" ] || from=signed/$p.exe
    cp "$src/build-win32/$from" "$zipdir/$p.exe"
    cp "$src/build-win64/$from" "$zipdir/x64/$p.exe"
done
if [ -z "$signed" ]; then
    signing="The programs are unsigned: this release was made without a code-signing key. Windows warns before it runs them, and managed machines may refuse to."
    say "UNSIGNED: no code-signing key was given (-DKORVEL_CODESIGN_*); the Windows programs are unsigned"
else
    # The signer as the signature names it (whether or not this machine trusts it).
    signer=$(osslsigncode verify -in "$zipdir/chekval.exe" 2>&1 |
        sed -n '/Signer.s certificate/,$ s/^[[:space:]]*Subject: //p' | head -n 1)
    signing="The programs are signed (Authenticode, SHA-256)${signer:+ by: $signer}. In Windows, right-click a program, Properties, Digital Signatures, to see the signer."
    if [ "$KORVEL_CODESIGN" = from ]; then
        say "the Windows programs carry the signatures of the published release${signer:+, by $signer}"
    else
        say "signed the Windows programs${signer:+ as $signer}"
    fi
fi
{
    {
        echo "korvel $version for Windows"
        echo
        echo "Release notes"
        echo "-------------"
        echo
        echo "Release $version of $date${commit:+, commit $commit}."
        echo
        echo "$signing"
        echo
        printf '%s\n' 'The programs of this folder are for 32-bit (i686) and 64-bit Windows, those of x64\ for 64-bit Windows only. LICENSE.txt and licenses\ hold the licences of what the programs contain (licenses\THIRD-PARTY-NOTICES.txt).'
        echo
    } | fold -s -w 78 | sed 's/ *$//'
    sh "$pkg/readme-txt.sh" "$src/README.md"
} > "$zipdir/README.txt"
cp "$src/LICENSE" "$zipdir/LICENSE.txt"
cp "$pkg/windows/THIRD-PARTY-NOTICES.txt" "$zipdir/licenses/THIRD-PARTY-NOTICES.txt"
cp /usr/share/common-licenses/GPL-3 "$zipdir/licenses/GPL-3.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$zipdir/licenses/gcc-runtime.txt"
cp /usr/share/doc/mingw-w64-common/copyright "$zipdir/licenses/mingw-w64.txt"
# Windows' line ends for every text.
find "$zipdir" -name '*.txt' | while read -r f; do
    sed 's/\r$//; s/$/\r/' "$f" > "$f.crlf" && mv "$f.crlf" "$f"
done
settle "$zipdir"
zip=korvel-$version-windows.zip
(cd "$zipdir" && find . -type f | sed 's|^\./||' | sort | zip -X -D -9 -q -@ "$out/$zip")

# ---- SHA256SUMS -------------------------------------------------------------------
(cd "$out" && sha256sum "$deb" "$zip" > SHA256SUMS)
touch -d "@$SOURCE_DATE_EPOCH" "$out/$deb" "$out/$zip" "$out/SHA256SUMS"
say "$out:"
(cd "$out" && for f in "$deb" "$zip" SHA256SUMS; do
    printf '  %-36s %9s bytes\n' "$f" "$(stat -c %s "$f")"
done)
