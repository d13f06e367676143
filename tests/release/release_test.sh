#!/bin/sh
# release_test.sh SOURCE_DIR DEV_BUILD_DIR
# A drive maker's release, made as a maker would: the maker's guide's commands
# (docs/makers-guide.md), run as written in a fresh copy of the checkout, from
# fwsign and openssl to `make release`, its checks and its remaking from the
# published files. Checked as the maker's security team and a customer would:
#   - the Linux packages: lintian (also pedantic); the owner's guide's Linux
#     commands (docs/owners-guide.md) in a minimal Debian 12 root made here
#     (mmdebstrap): checked, installed with apt, run without drives, removed
#     without a trace; man renders each page without a warning;
#   - README.txt: CRLF, at most 80 columns, the signer's name on one line,
#     nothing for developers or makers; the build-info names the inputs;
#   - the Windows programs: every .exe of the zip, and the chekval.exe inside
#     each korvel-*.exe, verify against the code-signing CA;
#   - no private key in any release file or in anything inside one, while the
#     same scan finds the sample keys in chekval linked as it was before;
#   - the same release again from a copy at a longer path, at another time
#     (faketime) and with the key as PKCS#12: the same SHA256SUMS;
#   - without a signing key the release says "unsigned";
#   - without the key, the signatures of the published release on one's own
#     build give the published release again; a program that differs is refused;
#   - a development tree, and a release without a Maintainer, are refused.
# Needs root (the Debian root), and the network to Debian's mirror.
set -eu
src=$(cd "$1" && pwd)
dev=$(cd "$2" && pwd)
for tool in lintian mmdebstrap osslsigncode faketime openssl unzip zip dpkg-buildpackage dh pandoc \
    x86_64-w64-mingw32-g++-posix i686-w64-mingw32-g++-posix; do
    command -v "$tool" > /dev/null ||
        { echo "release test: $tool is not installed: run sh scripts/bootstrap.sh test"; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "release test: needs root (it makes a Debian root with mmdebstrap)"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-release-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
# Every temporary file goes with the rest: lintian keeps some of its own.
mkdir "$work/tmp"
export TMPDIR="$work/tmp"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
step() { echo "== $* ($(date -u +%H:%M:%S))"; }
export CMAKE_BUILD_PARALLEL_LEVEL=2
if [ "$(git -C "$src" rev-parse --show-toplevel 2>/dev/null)" = "$src" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct)
else
    SOURCE_DATE_EPOCH=1767225600
fi
export SOURCE_DATE_EPOCH

# ---- a development tree is refused, in one line, before anything happens --------
if [ -f "$src/build/korvel-build.cmake" ] && [ "$src/build" -ef "$dev" ]; then
    if make -s -C "$src" release > "$work/refused.out" 2>&1; then
        fail "make release in the development tree $dev did not refuse"
    elif [ "$(grep -c . "$work/refused.out")" != 2 ] ||  # its line and make's own
        ! grep -q '^make release: build/ is a development build: ' "$work/refused.out"; then
        fail "make release in a development tree said:"; cat "$work/refused.out"
    else
        echo "make release in the development tree: $(head -1 "$work/refused.out")"
    fi
fi

# ---- the maker's guide, as written -------------------------------------------------
copy_checkout() {   # copy_checkout DIR: the checkout's files, as a clean clone has them
    mkdir -p "$1"
    if git -C "$src" rev-parse --show-toplevel > /dev/null 2>&1; then
        git -C "$src" ls-files -z --cached --others --exclude-standard |
            (cd "$src" && tar --null -T - -cf -) | tar -C "$1" -xf -
    else
        (cd "$src" && tar --exclude='./build*' -cf - .) | tar -C "$1" -xf -
    fi
}
# guide_commands GUIDE [SET]: its ```sh blocks, in order, each ended by a line
# that reports its exit status; with SET (such as -e), each block runs in a
# subshell under `set SET`, so that any failing command fails its block.
guide_commands() {
    awk -v opt="${2:-}" '
        /^```sh$/ { on = 1; n++; if (opt != "") print "( set " opt; next }
        on && /^```$/ { on = 0; if (opt != "") print ")"; print "echo \"== block " n " exit $?\""; next }
        on { print }' "$1"
}
a=$work/a
home=$work/home
mkdir -p "$home"
step "the maker's guide, in a fresh copy of the checkout (it fetches mbed TLS itself)"
copy_checkout "$a"
guide_commands "$src/docs/makers-guide.md" -e > "$work/makers-guide.sh"
blocks=$(grep -c '^echo "== block' "$work/makers-guide.sh")
(cd "$a" && HOME=$home bash "$work/makers-guide.sh") > "$work/a.log" 2>&1 || true
if [ "$(grep -c '^== block [0-9]* exit 0$' "$work/a.log")" != "$blocks" ]; then
    tail -40 "$work/a.log"
    fail "the maker's guide's commands did not all succeed"
    grep '^== block' "$work/a.log"
fi
grep '^== block' "$work/a.log" | tr '\n' ' '; echo
cmp -s "$a/build/release/SHA256SUMS" "$home/published/SHA256SUMS" ||
    fail "the release made again from the published files differs from them"
[ -z "$(find "$a" -maxdepth 1 -name debian)" ] || fail "make release left debian/ in the checkout"
cs=$home/maker/codesign
key=$home/maker/try/signer.key
published=$home/published
# The same release, by another maker's machine: PKCS#12 with a password file,
# other paths, 400 days later.
b=$work/a-folder-whose-path-is-longer-than-the-first/checkout
copy_checkout "$b"
mkdir -p "$b/build-deps"
cp "$a"/build-deps/mbedtls_* "$b/build-deps/"
mkdir -p "$work/maker2"
cp -r "$home/maker/pki" "$home/maker/images" "$work/maker2/"
printf 'a password\n' > "$work/maker2/codesign.pass"
openssl pkcs12 -export -in "$cs/codesign.crt" -inkey "$cs/codesign.key" -out "$work/maker2/codesign.p12" \
    -passout "file:$work/maker2/codesign.pass"
# Lines of the private keys' own text, to look for where they must not be.
key_lines="$(sed -n 2p "$key")
$(sed -n 2p "$cs/codesign.key")"
maintainer="Example Maker <firmware@maker.example>"
release() {   # release DIR LOG [FAKETIME] -- MAKE_VARIABLES...
    dir=$1 log=$2 fake=$3
    shift 4
    if [ -n "$fake" ]; then
        set -- faketime -f "$fake" make -C "$dir" release "$@"
    else
        set -- make -C "$dir" release "$@"
    fi
    "$@" > "$log" 2>&1 || { tail -40 "$log"; echo "FAIL: make release in $dir"; exit 1; }
}
step "release B: PKCS#12 key, 400 days later, longer path"
release "$b" "$work/b.log" "+400d" -- KORVEL_PKI_DIR="$work/maker2/pki" \
    KORVEL_IMAGE_DIR="$work/maker2/images" KORVEL_CODESIGN_PKCS12="$work/maker2/codesign.p12" \
    KORVEL_CODESIGN_PASSFILE="$work/maker2/codesign.pass" KORVEL_PACKAGE_MAINTAINER="$maintainer"
ra=$published
rb=$b/build/release
version=$(sed -n 's/^project(korvel VERSION \([0-9.]*\) .*/\1/p' "$src/CMakeLists.txt")
deb=korvel_${version}_amd64.deb
dbgsym=korvel-dbgsym_${version}_amd64.deb
zip=korvel-$version-windows.zip
info=korvel-$version.build-info
files=$(cd "$ra" && ls | tr '\n' ' ')
[ "$files" = "SHA256SUMS $zip $info $dbgsym $deb " ] || fail "the release holds: $files"
echo "release files:"
(cd "$ra" && for f in *; do printf '  %-34s %9s bytes\n' "$f" "$(stat -c %s "$f")"; done)
(cd "$ra" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not match the files"
grep -q "UNSIGNED" "$work/a.log" && fail "a signed release said UNSIGNED"
# What it was made from, as the check without the key reads it.
for field in "Version: $version" "Maintainer: $maintainer" \
    "Code-Signing-Subject: /O=Example Maker/CN=Example Maker Code Signing" "Code-Signing: signed"; do
    grep -qxF "$field" "$ra/$info" || fail "$info has no line '$field'"
done
grep -q '^Tool: osslsigncode [0-9]' "$ra/$info" || fail "$info names no osslsigncode version"

# ---- the same bytes ------------------------------------------------------------------
step "reproducibility"
first_difference() {   # first_difference DIR_A DIR_B: names the first file and offset
    (cd "$1" && find . -type f | sort) | while read -r f; do
        if [ ! -f "$2/$f" ]; then
            echo "${f#./} is only in the first"; return
        fi
        if ! out=$(cmp "$1/$f" "$2/$f" 2>&1); then
            byte=$(printf '%s\n' "$out" | sed -n 's/.* differ: byte \([0-9]*\),.*/\1/p')
            if [ -n "$byte" ]; then
                echo "${f#./} at offset $((byte - 1))"
            else
                echo "${f#./}: $out"
            fi
            return
        fi
    done
}
if cmp -s "$ra/SHA256SUMS" "$rb/SHA256SUMS"; then
    echo "SHA256SUMS of both releases:"
    sed 's/^/  /' "$ra/SHA256SUMS"
else
    fail "the two releases differ:"
    diff "$ra/SHA256SUMS" "$rb/SHA256SUMS" || true
    echo "  first difference: $(first_difference "$ra" "$rb")"
    for r in a b; do
        mkdir -p "$work/unpacked-$r/deb" "$work/unpacked-$r/zip"
        eval "rel=\$r$r"
        dpkg-deb -R "$rel/$deb" "$work/unpacked-$r/deb"
        unzip -q "$rel/$zip" -d "$work/unpacked-$r/zip"
    done
    echo "  inside: $(first_difference "$work/unpacked-a" "$work/unpacked-b")"
fi

# ---- the Linux package -----------------------------------------------------------------
step "the Linux package"
if lintian --pedantic --fail-on error,warning,pedantic "$ra/$deb" "$ra/$dbgsym" \
        > "$work/lintian.out" 2>&1; then
    echo "lintian: $(grep -v 'running with root privileges' "$work/lintian.out" | wc -l) tag(s)"
else
    fail "lintian:"; cat "$work/lintian.out"
fi
mkdir "$work/deb"
dpkg-deb -R "$ra/$deb" "$work/deb"
contents=$(cd "$work/deb" && find . -type f | sort | tr '\n' ' ')
[ "$contents" = "./DEBIAN/control ./DEBIAN/md5sums ./usr/bin/chekval ./usr/bin/korvel-kt72m ./usr/bin/korvel-rq35vw41 ./usr/share/doc/korvel/changelog.gz ./usr/share/doc/korvel/copyright ./usr/share/doc/korvel/owners-guide.md.gz ./usr/share/man/man1/chekval.1.gz ./usr/share/man/man8/korvel-kt72m.8.gz ./usr/share/man/man8/korvel-rq35vw41.8.gz " ] ||
    fail "the package holds: $contents"
depends=$(sed -n 's/^Depends: //p' "$work/deb/DEBIAN/control")
case $depends in
*libc6*libsystemd0*) ;;
*) fail "Depends: $depends" ;;
esac
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    "$work/deb/usr/share/doc/korvel/copyright" || fail "the copyright file is not machine-readable"
for licence in Apache-2.0 "GPL-3+ with GCC-exception-3.1" "LGPL-2.1+ with linking exception"; do
    grep -q "^License: $licence\$" "$work/deb/usr/share/doc/korvel/copyright" ||
        fail "the copyright file names no $licence"
done

step "installed into a minimal Debian 12 root"
root=$work/root
sources=/etc/apt/sources.list.d/debian.sources
[ -f "$sources" ] || sources=""
# From this machine's Debian sources, which may be a snapshot (whose Release files
# have expired): the root is this test's own, its packages still signed.
if ! mmdebstrap --mode=root --variant=apt --include=man-db \
        --aptopt='Acquire::Check-Valid-Until "false"' bookworm "$root" $sources \
        > "$work/mmdebstrap.log" 2>&1; then
    tail -20 "$work/mmdebstrap.log"
    fail "mmdebstrap could not make a Debian 12 root"
else
    # The owner's guide's Linux commands, in a folder with the release's files,
    # as root (sudo is not in a minimal root): all but the last block (removing
    # the package), then the manual pages, then the last block.
    mkdir -p "$root/tmp/release"
    cp "$ra"/* "$root/tmp/release/"
    {
        echo 'sudo() { "$@"; }'
        echo 'cd /tmp/release'
        guide_commands "$src/docs/owners-guide.md"
    } > "$work/owners-guide.sh"
    owner_blocks=$(grep -c '^echo "== block' "$work/owners-guide.sh")
    last=$(grep -n '^echo "== block' "$work/owners-guide.sh" | tail -2 | head -1 | cut -d: -f1)
    head -n "$last" "$work/owners-guide.sh" > "$root/tmp/owner-1.sh"
    { echo 'sudo() { "$@"; }'; tail -n "+$((last + 1))" "$work/owners-guide.sh"; } > "$root/tmp/owner-2.sh"
    # Everything in the root's own mount namespace: /proc for the programs, no
    # /sys and a /dev without drives, so that no drive of this machine is seen.
    # The root has a /tmp of its own, not this test's temporary folder.
    env -u TMPDIR unshare -m --propagation private sh -s "$root" > "$work/root.out" 2>&1 <<'EOF' || true
root=$1
mount -t proc proc "$root/proc"
listing() { chroot "$root" find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp \) -prune -o -print | sort; }
listing > "$root/../before.list"
echo "== the owner's guide: checking, installing, running"
chroot "$root" env DEBIAN_FRONTEND=noninteractive sh /tmp/owner-1.sh < /dev/null 2>&1
echo "== man"
for page in man8/korvel-kt72m.8.gz man8/korvel-rq35vw41.8.gz man1/chekval.1.gz; do
    chroot "$root" env MANWIDTH=80 man --warnings -l "/usr/share/man/$page" > "$root/../man.txt" 2> "$root/../man.err"
    echo "man $page exit $? lines $(wc -l < "$root/../man.txt") warnings $(wc -l < "$root/../man.err")"
    cat "$root/../man.err"
done
echo "== the owner's guide: removing (apt asks; the owner says yes)"
yes | chroot "$root" env DEBIAN_FRONTEND=noninteractive sh /tmp/owner-2.sh 2>&1
listing > "$root/../after.list"
EOF
    cat "$work/root.out"
    [ "$(grep -c '^== block [0-9]* exit 0$' "$work/root.out")" = "$owner_blocks" ] ||
        fail "the owner's guide's Linux commands did not all succeed"
    grep -q "^$deb: OK\$" "$work/root.out" || fail "sha256sum -c did not say $deb: OK"
    grep -q 'korvel-kt72m - update the firmware of a KT72M optical drive' "$work/root.out" ||
        fail "man korvel-kt72m did not show the page"
    # sudo korvel-kt72m; echo $?
    grep -A1 -x 'There is no target drive.(Model Name Not Match)' "$work/root.out" | grep -qx 1 ||
        fail "korvel-kt72m in the root did not end with 'There is no target drive.(Model Name Not Match)' and 1"
    [ "$(grep -c '^man .* exit 0 lines [1-9][0-9]* warnings 0$' "$work/root.out")" = 3 ] ||
        fail "man did not render each page without warnings"
    # What apt, dpkg's log and man's index caches keep is theirs, not the package's.
    left=$(diff "$work/before.list" "$work/after.list" | sed -n 's/^[<>] //p' |
        grep -v -e '^/var/cache/apt/' -e '^/var/cache/man/' -e '^/var/lib/apt/' -e '^/var/log/' || true)
    [ -z "$left" ] || fail "after apt remove korvel the root differs in: $left"
fi

# ---- the Windows programs ------------------------------------------------------------------
step "the Windows programs and their signatures"
z=$work/zip
unzip -q "$ra/$zip" -d "$z"
listing=$(cd "$z" && find . -type f | sort | tr '\n' ' ')
[ "$listing" = "./LICENSE.txt ./README.txt ./chekval.exe ./korvel-kt72m.exe ./korvel-rq35vw41.exe ./licenses/GPL-3.txt ./licenses/THIRD-PARTY-NOTICES.txt ./licenses/gcc-runtime.txt ./licenses/mingw-w64.txt ./x64/chekval.exe ./x64/korvel-kt72m.exe ./x64/korvel-rq35vw41.exe " ] ||
    fail "the zip holds: $listing"
if [ "$(grep -c "$(printf '\r')\$" "$z/README.txt")" != "$(wc -l < "$z/README.txt")" ]; then
    fail "README.txt does not end each line with CRLF"
fi
grep -q "the drive owner's guide" "$z/README.txt" || fail "README.txt has no owner's guide"
wide=$(tr -d '\r' < "$z/README.txt" | awk 'length > 80' | wc -l)
[ "$wide" = 0 ] || fail "README.txt has $wide lines wider than 80 columns"
grep -qx "        Example Maker Code Signing$(printf '\r')" "$z/README.txt" ||
    fail "README.txt does not name the signer on a line of its own"
for text in bootstrap fwsign "make test" "make demo" Update-Kt72m "vendor build" cmake; do
    grep -qi -- "$text" "$z/README.txt" && fail "README.txt speaks to developers or makers: '$text'"
done
sed 's/$/\r/' "$src/LICENSE" | cmp -s - "$z/LICENSE.txt" || fail "LICENSE.txt is not LICENSE"
mkdir "$work/embedded"
verify() {   # verify FILE NAME: osslsigncode verify against the test CA
    if osslsigncode verify -CAfile "$cs/ca.crt" -in "$1" > "$work/verify.out" 2>&1; then
        echo "  $2: $(grep -E '^Signature verification' "$work/verify.out")," \
             "$(grep -m1 'Subject:' "$work/verify.out" | sed 's/^[[:space:]]*//')," \
             "$(grep -m1 'Signing time:' "$work/verify.out" | sed 's/^[[:space:]]*//')"
    else
        fail "osslsigncode verify $2:"; cat "$work/verify.out"
    fi
}
echo "osslsigncode verify -CAfile ca.crt:"
for exe in chekval korvel-kt72m korvel-rq35vw41; do
    for dir in . x64; do
        verify "$z/$dir/$exe.exe" "$dir/$exe.exe"
    done
done
for model in kt72m rq35vw41; do
    for dir in . x64; do
        out=$work/embedded/$dir-$model-103.exe
        "$dev/tests/release/pe_resource" "$z/$dir/korvel-$model.exe" 10 103 "$out" ||
            { fail "no resource 103 in $dir/korvel-$model.exe"; continue; }
        verify "$out" "chekval.exe in $dir/korvel-$model.exe"
        cmp -s "$out" "$z/$dir/chekval.exe" ||
            fail "the chekval.exe in $dir/korvel-$model.exe is not the signed $dir/chekval.exe"
    done
done
# The check can fail: one changed byte, or another CA.
cp "$z/chekval.exe" "$work/changed.exe"
printf 'X' | dd of="$work/changed.exe" bs=1 seek=1024 conv=notrunc 2> /dev/null
osslsigncode verify -CAfile "$cs/ca.crt" -in "$work/changed.exe" > /dev/null 2>&1 &&
    fail "a changed chekval.exe still verifies"
osslsigncode verify -CAfile /dev/null -in "$z/chekval.exe" > /dev/null 2>&1 &&
    fail "chekval.exe verifies without its CA"

# ---- no private keys ---------------------------------------------------------------
step "no private key inside"
scan=$dev/tests/release/key_scan
if "$scan" "$ra" "$work/deb" "$z" "$work/embedded" > "$work/scan.out" 2>&1; then
    tail -1 "$work/scan.out"
else
    fail "private keys in the release:"; cat "$work/scan.out"
fi
for line in $key_lines; do
    for dir in "$a" "$b" "$work/deb" "$z"; do
        grep -rqsF -- "$line" "$dir" && fail "a private key's text reached $dir"
    done
done
# The same scan, over chekval linked as before (Debian's static mbed TLS).
"$scan" "$dev/tests/release/chekval_debian_mbedtls" > "$work/scan-before.out" 2>&1 && rc=0 || rc=$?
pem_ec=$(grep -c ': PEM EC PRIVATE KEY$' "$work/scan-before.out" || true)
pem_rsa=$(grep -c ': PEM RSA PRIVATE KEY$' "$work/scan-before.out" || true)
der=$(grep -c ': DER ' "$work/scan-before.out" || true)
echo "chekval linked with Debian's static mbed TLS: $pem_ec PEM EC and $pem_rsa PEM RSA private keys, $der DER private keys"
[ "$rc" = 1 ] && [ "$pem_ec" -gt 0 ] && [ "$pem_rsa" -gt 0 ] && [ "$der" -gt 0 ] ||
    { fail "the scan does not find the sample keys in chekval_debian_mbedtls"; cat "$work/scan-before.out"; }

# ---- without a signing key, without a Maintainer ------------------------------------
inputs="KORVEL_PKI_DIR=$home/maker/pki KORVEL_IMAGE_DIR=$home/maker/images"
step "release A again, without a signing key"
# shellcheck disable=SC2086
release "$a" "$work/a-unsigned.log" "" -- $inputs KORVEL_CODESIGN_CERT= KORVEL_CODESIGN_KEY= \
    KORVEL_CODESIGN_FROM= KORVEL_PACKAGE_MAINTAINER="$maintainer"
[ "$(grep -c 'UNSIGNED' "$work/a-unsigned.log")" = 1 ] ||
    fail "an unsigned release does not say UNSIGNED in one line of its output"
mkdir "$work/unsigned"
unzip -q "$a/build/release/$zip" -d "$work/unsigned"
tr -s '\r\n ' '   ' < "$work/unsigned/README.txt" | grep -q 'The programs are unsigned' ||
    fail "the unsigned release's README.txt does not say so"
osslsigncode verify -CAfile "$cs/ca.crt" -in "$work/unsigned/korvel-kt72m.exe" > /dev/null 2>&1 &&
    fail "the unsigned release's korvel-kt72m.exe carries a signature"
grep -qx 'Code-Signing: unsigned' "$a/build/release/$info" || fail "the unsigned release's $info says otherwise"
# shellcheck disable=SC2086
if make -C "$a" release $inputs KORVEL_PACKAGE_MAINTAINER= > "$work/a-nomaintainer.log" 2>&1; then
    fail "a release without a Maintainer was made"
fi
grep -q '^make release: the package needs its Maintainer' "$work/a-nomaintainer.log" ||
    { fail "the refusal of a release without a Maintainer:"; tail -5 "$work/a-nomaintainer.log"; }

# ---- anyone's check: a program that is not the published one ---------------------
# (the maker's guide made the release again from the published files above)
mkdir "$work/forged"
unzip -q "$rb/$zip" -d "$work/forged"
cp "$work/forged/chekval.exe" "$work/forged/x64/chekval.exe"
(cd "$work/forged" && zip -q -r "$work/forged.zip" .)
# shellcheck disable=SC2086
if make -C "$a" release $inputs KORVEL_CODESIGN_FROM="$work/forged.zip" \
        KORVEL_PACKAGE_MAINTAINER="$maintainer" > "$work/a-forged.log" 2>&1; then
    fail "a release took the signature of another program"
fi
grep -q 'codesign: chekval.exe of this build is not the published .*x64/chekval.exe' "$work/a-forged.log" ||
    { fail "the refusal of another program's signature:"; tail -20 "$work/a-forged.log"; }

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "release: all checks passed"
