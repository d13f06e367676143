#!/bin/sh
# vendor_build_test.sh SOURCE_DIR DEV_BUILD_DIR
# A drive maker's build, made the way a maker would: a PKI of its own and
# images signed outside the repository (with the development build's fwsign),
# then a vendor build from the two certificates and the images only. Shows
# that it builds and does not refuse, and that bad inputs stop it with a clear
# message before anything is embedded.
set -eu
src=$1
dev=$2
fwsign=$dev/fwsign
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-vendor-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_in() {   # expect_in FILE TEXT; CMake wraps its messages, so blanks are squeezed first
    needle=$(printf '%s' "$2" | tr -s ' ' ' ')
    tr -s ' \n' '  ' < "$1" | grep -qF -- "$needle" ||
        { fail "expected in $(basename "$1"): $2"; sed 's/^/    | /' "$1" | tail -20; }
}

# ---- the maker's side ---------------------------------------------------------
mkdir "$work/maker" "$work/pki" "$work/images"
"$fwsign" make-pki "$work/maker"
cp "$work/maker/root.crt" "$work/maker/signer.crt" "$work/pki/"
key=$work/maker/signer.key
# A line of the private key's own text, to look for wherever it must not be.
key_line=$(sed -n 2p "$key")
"$fwsign" image "$key" TOLVANEK "BD-RE KT72M" KT12 71 "$work/images/kt72m_101.bin"
"$fwsign" image "$key" TOLVANEK "BD-RE KT72M" KW12 72 "$work/images/kt72m_102.bin"
"$fwsign" image "$key" TOLVANEK "BD-RE  RQ35VW41" 1.02 72 "$work/images/rq35vw41_101.bin"

configure() {   # configure BUILD_DIR LOG [cmake args...]
    b=$1; log=$2; shift 2
    cmake -S "$src" -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" > "$log" 2>&1
}

# ---- configure-time refusals --------------------------------------------------
mkdir "$work/pki-with-key" "$work/pki-no-signer" "$work/images-missing"
cp "$work/pki/root.crt" "$work/pki/signer.crt" "$key" "$work/pki-with-key/"
cp "$work/pki/root.crt" "$work/pki-no-signer/"
cp "$work/images/kt72m_101.bin" "$work/images/rq35vw41_101.bin" "$work/images-missing/"
n=0
while read -r pki images message; do
    n=$((n + 1))
    args=""
    [ "$pki" != - ] && args="$args -DKORVEL_PKI_DIR=$work/$pki"
    [ "$images" != - ] && args="$args -DKORVEL_IMAGE_DIR=$work/$images"
    # shellcheck disable=SC2086
    if configure "$work/refused-$n" "$work/refused-$n.log" $args; then
        fail "configure with $pki / $images succeeded"
    else
        expect_in "$work/refused-$n.log" "$message"
    fi
    if grep -rqsF -- "$key_line" "$work/refused-$n"; then
        fail "a private key reached the build tree $work/refused-$n"
    fi
done <<CASES
pki - -DKORVEL_IMAGE_DIR (kt72m_101.bin, kt72m_102.bin, rq35vw41_101.bin); only KORVEL_PKI_DIR was given, KORVEL_IMAGE_DIR is missing
- images only KORVEL_IMAGE_DIR was given, KORVEL_PKI_DIR is missing
pki-with-key images must hold only root.crt and signer.crt, but it also holds: signer.key
pki-no-signer images has no signer.crt
pki images-missing has no kt72m_102.bin
CASES

# A refused configure keeps none of its values: configured again without
# options, the tree is what it was before (here: nothing, so development).
configure "$work/refused-3" "$work/refused-3-again.log" || fail "configure after a refusal"
expect_in "$work/refused-3-again.log" "korvel: DEVELOPMENT build"

# ---- the vendor build -----------------------------------------------------------
b=$work/build
configure "$b" "$work/configure.log" -DKORVEL_PKI_DIR="$work/pki" -DKORVEL_IMAGE_DIR="$work/images" ||
    { cat "$work/configure.log"; exit 1; }
expect_in "$work/configure.log" "korvel: VENDOR build: certificates from $work/pki, images from $work/images"
expect_in "$b/CMakeCache.txt" "KORVEL_BUILD_KIND:STRING=vendor"
if ! cmake --build "$b" > "$work/build.log" 2>&1; then
    tail -40 "$work/build.log"
    echo "FAIL: the vendor build does not build"
    exit 1
fi
for name in kt72m_101.bin kt72m_102.bin rq35vw41_101.bin; do
    cmp -s "$work/images/$name" "$b/images/$name" || fail "$name is not the maker's image"
done
if grep -rqsF -- "$key_line" "$b"; then
    fail "a private key reached the vendor build tree"
fi
# Its chekval trusts the maker's key, not the development one.
"$b/chekval" "$work/images/kt72m_101.bin" > /dev/null || fail "vendor chekval refuses the maker's image"
if "$b/chekval" "$dev/images/kt72m_101.bin" > /dev/null; then
    fail "vendor chekval accepts a development image"
fi
# Its real programs do not refuse, and know nothing of the development switch.
for model in kt72m rq35vw41; do
    out=$("$src/tests/support/without-drives.sh" "$b/korvel-$model" 2>&1) && rc=0 || rc=$?
    [ "$out" = "There is no target drive.(Model Name Not Match)" ] && [ "$rc" = 1 ] ||
        fail "vendor korvel-$model printed '$out', exit $rc"
    if grep -q KORVEL_DEVELOPMENT_DRIVE "$b/korvel-$model"; then
        fail "vendor korvel-$model carries the development switch"
    fi
done
grep -q KORVEL_DEVELOPMENT_DRIVE "$dev/korvel-kt72m" ||
    fail "the development korvel-kt72m has no development switch (this test could not tell)"
# It installs the real programs.
DESTDIR="$work/root" cmake --install "$b" --prefix /usr/local > "$work/install.log" 2>&1
installed=$(cd "$work/root/usr/local/bin" && ls | tr '\n' ' ')
[ "$installed" = "chekval korvel-kt72m korvel-rq35vw41 " ] || fail "vendor install put: $installed"
# A refused reconfigure leaves the vendor tree as it was.
if configure "$b" "$work/refused-vendor.log" -DKORVEL_IMAGE_DIR="$work/images-missing"; then
    fail "configure with images-missing succeeded"
fi
configure "$b" "$work/configure-again.log" || fail "configure after a refusal"
expect_in "$work/configure-again.log" "korvel: VENDOR build: certificates from $work/pki, images from $work/images"

# ---- images that must stop the build ---------------------------------------------
"$fwsign" image "$src/devpki/signer.key" TOLVANEK "BD-RE KT72M" KT12 71 "$work/other-key.bin"
"$fwsign" image "$key" TOLVANEK "BD-RE KT72M" KW11 72 "$work/wrong-revision.bin"
"$fwsign" image "$key" TOLVANEK "BD-RE KT72M" 1.02 72 "$work/wrong-product.bin"
cp "$work/images/kt72m_101.bin" "$work/wrong-size.bin"
printf 'X' >> "$work/wrong-size.bin"
while read -r bad name message; do
    case_dir=$work/case-$bad
    mkdir "$case_dir"
    cp "$work/images/"*.bin "$case_dir/"
    cp "$work/$bad.bin" "$case_dir/$name"
    configure "$b" "$work/case-$bad.log" -DKORVEL_IMAGE_DIR="$case_dir" || fail "reconfigure for $bad"
    if cmake --build "$b" > "$work/case-$bad.build.log" 2>&1; then
        fail "the build accepted $name ($bad)"
    else
        expect_in "$work/case-$bad.build.log" "$message"
    fi
    [ ! -e "$b/images/$name" ] || fail "$name ($bad) was left for embedding"
done <<CASES
other-key kt72m_101.bin kt72m_101.bin: signature does not verify against signer.crt
wrong-revision kt72m_102.bin kt72m_102.bin: carries revision KW11, configuration A's resource 102 must carry KW12
wrong-product rq35vw41_101.bin rq35vw41_101.bin: carries product "BD-RE KT72M     ", configuration B's images must carry "BD-RE  RQ35VW41 "
wrong-size kt72m_101.bin kt72m_101.bin: is 2097230 bytes, but a 0x200000-byte body with a 71-byte signature makes 2097229
CASES

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "vendor build: all checks passed"
