#!/bin/sh
# fwsign_refusals_test.sh FWSIGN: each refusal names what failed, the path and
# the system's reason.
set -eu
fwsign=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-fwsign-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$fwsign" make-pki "$work/pki"
key=$work/pki/signer.key
failures=0
# expect MESSAGE COMMAND...: the command fails with exactly "fwsign: MESSAGE".
expect() {
    message=$1
    shift
    if out=$("$fwsign" "$@" 2>&1); then
        echo "FAIL: fwsign $* succeeded"; failures=$((failures + 1)); return
    fi
    if [ "$out" != "fwsign: $message" ]; then
        echo "FAIL: fwsign $*"; echo "  said:     $out"; echo "  expected: fwsign: $message"
        failures=$((failures + 1))
    fi
}
nodir=$work/no-such-folder
expect "cannot make $nodir/try: No such file or directory" make-pki "$nodir/try"
expect "cannot read the key $nodir/signer.key: No such file or directory" \
    image "$nodir/signer.key" TOLVANEK "BD-RE KT72M" KT12 0 "$work/out.bin"
expect "cannot write $nodir/out.bin: No such file or directory" \
    image "$key" TOLVANEK "BD-RE KT72M" KT12 0 "$nodir/out.bin"
expect "cannot write $nodir/body.bin: No such file or directory" \
    body TOLVANEK "BD-RE KT72M" KT12 "$nodir/body.bin"
expect "cannot read the body $nodir/body.bin: No such file or directory" \
    sign "$key" "$nodir/body.bin" "$work/out.bin"
expect "cannot read the image $nodir/x.bin: No such file or directory" show "$nodir/x.bin"
expect "cannot read the certificate $nodir/signer.crt: No such file or directory" \
    check "$nodir/signer.crt" "$work/out.bin"
# Something in the way of the folder is named too.
touch "$work/file"
expect "cannot make $work/file/pki: Not a directory" make-pki "$work/file/pki"
[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "fwsign refusals: all say what, where and why"
