#!/bin/sh
# codesign.sh OSSLSIGNCODE IN OUT TIME_FILE DESCRIPTION pem CERT KEY
# codesign.sh OSSLSIGNCODE IN OUT TIME_FILE DESCRIPTION pkcs12 PKCS12 PASSFILE
# codesign.sh OSSLSIGNCODE IN OUT TIME_FILE DESCRIPTION from PUBLISHED -
# Writes OUT: the Windows program IN with an Authenticode signature (SHA-256)
# by the maker's code-signing key. The signing time is the number of seconds in
# TIME_FILE (SOURCE_DATE_EPOCH), so that the same key signs the same program to
# the same bytes (RSA PKCS#1 v1.5 signatures are deterministic). No time-stamp
# server is asked: that would need the network and change every signature.
# "from" gives IN the signature of PUBLISHED instead, and fails unless it signs
# exactly IN's bytes.
set -eu
[ $# -eq 8 ] || { echo "usage: $0 OSSLSIGNCODE IN OUT TIME_FILE DESCRIPTION pem|pkcs12|from FILE FILE" >&2; exit 2; }
tool=$1 in=$2 out=$3 time_file=$4 description=$5 kind=$6 file1=$7 file2=$8
epoch=$(cat "$time_file")
mkdir -p "$(dirname "$out")"
rm -f "$out" "$out.part" "$out.sig"
if [ "$kind" = from ]; then
    if ! log=$("$tool" extract-signature -in "$file1" -out "$out.sig" 2>&1); then
        printf '%s\n' "$log" >&2
        echo "codesign: no signature to take from $file1" >&2
        exit 1
    fi
    # Its exit status also tells whether this machine trusts the signer: the
    # digests decide.
    "$tool" attach-signature -sigin "$out.sig" -in "$in" -out "$out.part" > /dev/null 2>&1 || true
    rm -f "$out.sig"
    digests=$("$tool" verify -in "$out.part" 2>&1 |
        sed -n 's/^\(Current\|Calculated\) message digest *: *\([0-9A-Fa-f]*\).*/\2/p' | sort -u)
    if [ ! -f "$out.part" ] || [ "$(printf '%s\n' "$digests" | grep -c .)" != 1 ]; then
        rm -f "$out.part"
        echo "codesign: $(basename "$in") of this build is not the published $file1" >&2
        exit 1
    fi
    mv "$out.part" "$out"
    exit 0
fi
case $kind in
pem) set -- -certs "$file1" -key "$file2" ;;
pkcs12) set -- -pkcs12 "$file1" -readpass "$file2" ;;
*) echo "codesign: unknown kind of key '$kind'" >&2; exit 2 ;;
esac
if ! log=$("$tool" sign "$@" -h sha256 -n "$description" -time "$epoch" \
        -in "$in" -out "$out.part" 2>&1); then
    rm -f "$out.part"
    printf '%s\n' "$log" >&2
    echo "codesign: osslsigncode could not sign $in" >&2
    exit 1
fi
mv "$out.part" "$out"
