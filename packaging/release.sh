#!/bin/sh
# release.sh: `make release` (docs/makers-guide.md). Writes build/release/:
#   korvel_VERSION_ARCH.deb          korvel-kt72m, korvel-rq35vw41, chekval, their
#                                    manual pages, the owner's guide (debhelper,
#                                    packaging/debian)
#   korvel-dbgsym_VERSION_ARCH.deb   their debugging symbols
#   korvel-VERSION-windows.zip       the i686 programs at the top, the x86_64 ones
#                                    in x64\, README.txt, the licence texts
#   korvel-VERSION.build-info        what the release was made from
#   SHA256SUMS                       over all of them
# The maker's inputs come from the environment (make's variables), each given
# to build/ as -DNAME=VALUE: KORVEL_PKI_DIR, KORVEL_IMAGE_DIR,
# KORVEL_CODESIGN_CERT, KORVEL_CODESIGN_KEY, KORVEL_CODESIGN_PKCS12,
# KORVEL_CODESIGN_PASSFILE, KORVEL_CODESIGN_FROM, KORVEL_PACKAGE_MAINTAINER;
# those not given keep build/'s values. KORVEL_PUBLISHED=DIR makes the release
# again from a published one's build-info and signatures, without the key.
# Installs and fetches what it needs first. The same commit, inputs and tools
# give the same bytes: times come from SOURCE_DATE_EPOCH (default: the last
# commit's time), owners, modes and orders are fixed.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
b=$src/build
pkg=$src/packaging
refuse() {
    echo "make release: $*" >&2
    exit 1
}
say() { echo "korvel release: $*"; }
quietly() { sh "$src/scripts/quietly.sh" "$@"; }
guide="docs/makers-guide.md"

# ---- the inputs ---------------------------------------------------------------------
set --
for name in KORVEL_PKI_DIR KORVEL_IMAGE_DIR KORVEL_CODESIGN_CERT KORVEL_CODESIGN_KEY \
    KORVEL_CODESIGN_PKCS12 KORVEL_CODESIGN_PASSFILE KORVEL_CODESIGN_FROM KORVEL_PACKAGE_MAINTAINER; do
    if eval "[ -n \"\${$name+set}\" ]"; then
        eval "set -- \"\$@\" \"-D$name=\${$name}\""
    fi
done
# The ways of signing exclude each other: one given clears the others.
codesign="KORVEL_CODESIGN_CERT KORVEL_CODESIGN_KEY KORVEL_CODESIGN_PKCS12 KORVEL_CODESIGN_PASSFILE KORVEL_CODESIGN_FROM"
for name in $codesign; do
    if eval "[ -n \"\${$name+set}\" ]"; then
        for other in $codesign; do
            eval "[ -n \"\${$other+set}\" ]" || set -- "$@" "-D$other="
        done
        break
    fi
done
commit=""
if [ "$(git -C "$src" rev-parse --show-toplevel 2>/dev/null)" = "$src" ]; then
    commit=$(git -C "$src" rev-parse HEAD)
fi
info_value() {   # info_value FILE FIELD
    sed -n "s/^$2: //p" "$1" | head -n 1
}
if [ -n "${KORVEL_PUBLISHED:-}" ]; then
    published=$(cd "$KORVEL_PUBLISHED" 2>/dev/null && pwd) ||
        refuse "cannot read the published release's folder $KORVEL_PUBLISHED"
    info=$(ls "$published"/korvel-*.build-info 2>/dev/null | head -n 1)
    [ -n "$info" ] || refuse "no korvel-VERSION.build-info in $published: it names what the release was made from"
    version=$(sed -n 's/^project(korvel VERSION \([0-9.]*\) .*/\1/p' "$src/CMakeLists.txt")
    [ "$(info_value "$info" Version)" = "$version" ] ||
        refuse "$info is of version $(info_value "$info" Version), this checkout makes $version"
    want=$(info_value "$info" Commit)
    [ -z "$want" ] || [ "$want" = "$commit" ] ||
        refuse "the published release was made from commit $want, this checkout is at ${commit:-no commit}: git checkout $want"
    SOURCE_DATE_EPOCH=$(info_value "$info" Source-Date-Epoch)
    set -- "$@" "-DKORVEL_PACKAGE_MAINTAINER=$(info_value "$info" Maintainer)"
    if [ "$(info_value "$info" Code-Signing)" = signed ]; then
        set -- "$@" "-DKORVEL_CODESIGN_FROM=$published/korvel-$version-windows.zip"
    else
        set -- "$@" -DKORVEL_CODESIGN_FROM=
    fi
    set -- "$@" -DKORVEL_CODESIGN_CERT= -DKORVEL_CODESIGN_KEY= -DKORVEL_CODESIGN_PKCS12= \
        -DKORVEL_CODESIGN_PASSFILE=
fi
how="give the maker's folders: make release KORVEL_PKI_DIR=... KORVEL_IMAGE_DIR=... ($guide)"
development="build/ is a development build: its programs carry test images signed with public development keys and update no drive; $how"
if [ $# -eq 0 ]; then
    # Nothing given: build/ decides, before anything is installed.
    case $(sed -n 's/^set(KORVEL_BUILD_KIND "\(.*\)")$/\1/p' "$b/korvel-build.cmake" 2>/dev/null) in
    vendor) ;;
    development) refuse "$development" ;;
    *) refuse "build/ is not configured and no inputs were given; $how" ;;
    esac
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

sh scripts/bootstrap.sh release
quietly "$b/release-configure.log" cmake --preset default "$@"
. "$b/korvel-release.env"
case $KORVEL_BUILD_KIND in
vendor) ;;
*) refuse "$development" ;;
esac
maintainer=$KORVEL_PACKAGE_MAINTAINER
[ -n "$maintainer" ] ||
    refuse "the package needs its Maintainer, the maker's name and address: make release KORVEL_PACKAGE_MAINTAINER=\"Name <address>\" ($guide)"
case $maintainer in
*'<'*@*'>') ;;
*) refuse "the Maintainer '$maintainer' is not of the form \"Name <address>\"" ;;
esac
case $maintainer in
*.example'>' | *varnolt.example*)
    say "WARNING: the Maintainer '$maintainer' has an example address: customers cannot reach it" ;;
esac
version=$KORVEL_VERSION

# ---- the Linux package, built by debhelper in build/ ------------------------------------
out=$b/release
stage=$b/release-stage
rm -rf "$out" "$stage"
mkdir -p "$out" "$stage"
cp -R "$pkg/debian" "$stage/debian"
rm -f "$stage/debian"/*.in
cp "$b/debian/control" "$b/debian/changelog" "$stage/debian/"
# dpkg-buildpackage and dh work from the checkout, whose debian/ is a link to
# that copy while they run.
if [ -e debian ] || [ -L debian ]; then
    [ "$(readlink debian)" = build/release-stage/debian ] ||
        refuse "$src/debian is in the way: the release puts its own debian/ there while it builds"
    rm debian
fi
ln -s build/release-stage/debian debian
trap 'rm -f "$src/debian"' EXIT
DEB_BUILD_OPTIONS="parallel=${CMAKE_BUILD_PARALLEL_LEVEL:-2}" \
    quietly "$b/release-deb.log" dpkg-buildpackage -b --no-sign \
    --buildinfo-file="$stage/korvel.buildinfo" --buildinfo-option=-u"$stage" \
    --changes-file="$stage/korvel.changes" --changes-option=-u"$stage"
rm -f debian
trap - EXIT
arch=$(dpkg --print-architecture)
deb=korvel_${version}_$arch.deb
dbgsym=korvel-dbgsym_${version}_$arch.deb
cp "$stage/$deb" "$stage/$dbgsym" "$out/"

# ---- the Windows programs -------------------------------------------------------------
signed=""
[ "$KORVEL_CODESIGN" = none ] || signed=_signed
for arch_w in i686 x86_64; do
    quietly "$b/release-$arch_w.log" sh -c "cmake --preset mingw-$arch_w && cmake --build --preset mingw-$arch_w \
        --target chekval$signed korvel-kt72m$signed korvel-rq35vw41$signed"
done
date=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)

# Fixed times and modes on everything under $1: what an archive records.
settle() {
    find "$1" -type d -exec chmod 0755 {} +
    find "$1" -type f ! -perm -u+x -exec chmod 0644 {} +
    find "$1" -type f -perm -u+x -exec chmod 0755 {} +
    find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

zipdir=$stage/zip
mkdir -p "$zipdir/x64" "$zipdir/licenses"
for p in chekval korvel-kt72m korvel-rq35vw41; do
    from=$p.exe
    [ -z "$signed" ] || from=signed/$p.exe
    cp "$src/build-win32/$from" "$zipdir/$p.exe"
    cp "$src/build-win64/$from" "$zipdir/x64/$p.exe"
done
subject=""
if [ -z "$signed" ]; then
    signing="The programs are unsigned: this release was made without a code-signing key. Windows warns before it runs them, and managed machines may refuse to."
    say "UNSIGNED: no code-signing key was given (KORVEL_CODESIGN_*); the Windows programs are unsigned"
else
    # The signer as the signature names it (whether or not this machine trusts it).
    subject=$(osslsigncode verify -in "$zipdir/chekval.exe" 2>&1 |
        sed -n '/Signer.s certificate/,$ s/^[[:space:]]*Subject: //p' | head -n 1)
    signer=$(printf '%s\n' "$subject" | sed -n 's/.*CN=\([^,/]*\).*/\1/p')
    [ -n "$signer" ] || signer=$subject
    signing="The programs are signed (Authenticode, SHA-256). The signer's name, as Windows shows it under Properties, Digital Signatures:

        $signer"
    if [ "$KORVEL_CODESIGN" = from ]; then
        say "the Windows programs carry the signatures of the published release, by $signer"
    else
        say "signed the Windows programs as $signer"
    fi
fi
# README.txt: release notes and the owner's guide, as plain text.
cat > "$stage/notes.md" <<NOTES
# korvel $version for Windows

## Release notes

Release $version of $date${commit:+, commit $commit}.

$signing

The programs of this folder are for 32-bit (i686) and 64-bit Windows, those of
\`x64\\\` for 64-bit Windows only. \`LICENSE.txt\` and \`licenses\\\` hold the
licences of what the programs contain (\`licenses\\THIRD-PARTY-NOTICES.txt\`).

NOTES
pandoc --from=markdown-smart --to=plain --columns=76 --output="$stage/README.txt" \
    "$stage/notes.md" "$src/docs/owners-guide.md"
sed 's/ *$//' "$stage/README.txt" > "$zipdir/README.txt"
wide=$(awk 'length > 80 { n++ } END { print n + 0 }' "$zipdir/README.txt")
[ "$wide" = 0 ] || refuse "README.txt has $wide lines wider than 80 columns (from docs/owners-guide.md)"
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

# ---- what the release was made from ---------------------------------------------------
tool_versions() {
    for p in gcc g++ binutils libc6-dev libsystemd-dev cmake ninja-build debhelper dpkg-dev \
        g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 \
        mingw-w64-common osslsigncode pandoc zip; do
        echo "Tool: $p $(dpkg-query -W -f='${Version}' "$p" 2>/dev/null || echo none)"
    done
    echo "Tool: mbedtls-source $(ls build-deps/mbedtls_*.dsc | sed 's/.*mbedtls_\(.*\)\.dsc/\1/')"
}
info=korvel-$version.build-info
{
    echo "Version: $version"
    echo "Commit: $commit"
    echo "Source-Date-Epoch: $SOURCE_DATE_EPOCH"
    echo "Maintainer: $maintainer"
    echo "Root-Certificate-SHA256: $(sha256sum < "$KORVEL_CERT_DIR/root.crt" | cut -d' ' -f1)"
    echo "Signer-Certificate-SHA256: $(sha256sum < "$KORVEL_CERT_DIR/signer.crt" | cut -d' ' -f1)"
    echo "Code-Signing: $([ -n "$signed" ] && echo signed || echo unsigned)"
    echo "Code-Signing-Subject: $subject"
    tool_versions
} > "$out/$info"
if [ -n "${KORVEL_PUBLISHED:-}" ]; then
    # Other tools may make other bytes: say so before anyone compares.
    grep '^Tool: ' "$published/$info" | while read -r line; do
        grep -qxF "$line" "$out/$info" && continue
        tool=$(printf '%s\n' "$line" | cut -d' ' -f2)
        here=$(sed -n "s/^Tool: $tool //p" "$out/$info")
        say "WARNING: the published release was made with $tool ${line#Tool: $tool }, this machine has ${here:-none}: the bytes may differ"
    done
fi

# ---- SHA256SUMS -------------------------------------------------------------------------
(cd "$out" && sha256sum "$deb" "$dbgsym" "$zip" "$info" > SHA256SUMS)
touch -d "@$SOURCE_DATE_EPOCH" "$out"/*
say "$out:"
(cd "$out" && for f in "$deb" "$dbgsym" "$zip" "$info" SHA256SUMS; do
    printf '  %-38s %9s bytes\n' "$f" "$(stat -c %s "$f")"
done)
