#!/bin/sh
# certificate_shape_test.sh SOURCE_DIR: the certificate embedding takes only
# certificates of the shape the verifier's table was laid out for.
set -eu
src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-pem-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
good=$src/devpki/signer.crt
failures=0
embed() {   # embed SIGNER LOG
    cmake -DSIGNER="$1" -DROOT="$src/devpki/root.crt" -DOUT="$work/out.cpp" \
          -P "$src/cmake/embed_certificates.cmake" > "$2" 2>&1
}

# The development certificates, with CRLF or LF line ends, pass.
tr -d '\r' < "$good" > "$work/lf.crt"
for ok in "$good" "$work/lf.crt"; do
    if ! embed "$ok" "$work/log"; then
        echo "FAIL: $(basename "$ok") refused:"; cat "$work/log"; failures=$((failures + 1))
    fi
done
grep -q '"-----BEGIN CERTIFICATE-----\\r\\n"' "$work/out.cpp" || { echo "FAIL: no CRLF literal"; failures=$((failures + 1)); }

# Each malformed file: NAME, how to make it, the reason expected.
sed '2s/^./&&/' "$good" > "$work/long-line.crt"
sed '3s/A/*/' "$good" > "$work/bad-char.crt"
sed '1s/CERTIFICATE/PRIVATE KEY/' "$good" > "$work/key.crt"
sed '5d' "$good" > "$work/short.crt"
printf 'not a certificate\n' > "$work/text.crt"
while read -r name reason; do
    if embed "$work/$name" "$work/log"; then
        echo "FAIL: $name accepted"; failures=$((failures + 1))
    elif ! tr -s ' \n' '  ' < "$work/log" | grep -qF "$name: $reason"; then
        echo "FAIL: $name: expected '$reason' in:"; cat "$work/log"; failures=$((failures + 1))
    fi
done <<CASES
long-line.crt line 1 is not 64 base64 characters
bad-char.crt line 2 is not 64 base64 characters
key.crt not a PEM certificate
short.crt 11 lines, a built-in certificate has 12
text.crt 1 lines, a built-in certificate has 12
missing.crt no such file
CASES
[ "$failures" -eq 0 ]
