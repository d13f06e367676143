#!/bin/sh
# prepare-wine.sh WORKDIR: what Wine needs in the test guest, made once on
# the host: a prefix with 32- and 64-bit parts (made after wine32 is
# installed; a prefix of wine64 alone cannot run 32-bit programs), and a
# small ISO image whose iso9660 mount makes a letter a CD-ROM for Wine.
set -eu
work=$(mkdir -p "$1" && cd "$1" && pwd)
mkdir -p "$work"
exec 9> "$work/wine.lock"
flock 9
if [ ! -s "$work/cd.iso" ]; then
    mkdir -p "$work/cd"
    echo "korvel test drive letter" > "$work/cd/README.TXT"
    xorriso -as mkisofs -quiet -V KORVEL -o "$work/cd.iso.tmp" "$work/cd" 2>/dev/null ||
        { echo "realstack: cannot run a guest: xorriso cannot make the ISO image" >&2; exit 2; }
    mv "$work/cd.iso.tmp" "$work/cd.iso"
fi
if [ ! -f "$work/wineprefix/.complete" ]; then
    rm -rf "$work/wineprefix"
    # Made with the 32-bit loader: where this kernel runs no 32-bit programs,
    # scripts/bootstrap-windows.sh has registered qemu-i386 for them.
    # Wine's server folder (wine-XXXXXX under TMPDIR) stays in the build tree.
    mkdir -p "$work/wine-tmp"
    if ! TMPDIR="$work/wine-tmp" WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
        wine wineboot.exe -i > "$work/wineprefix.log" 2>&1; then
        echo "realstack: cannot run a guest with Wine: no Wine prefix could be made (see $work/wineprefix.log)" >&2
        exit 2
    fi
    TMPDIR="$work/wine-tmp" WINEPREFIX="$work/wineprefix" wineserver -w
    [ -f "$work/wineprefix/drive_c/windows/syswow64/kernel32.dll" ] ||
        { echo "realstack: cannot run a guest with Wine: the prefix has no 32-bit system" >&2; exit 2; }
    touch "$work/wineprefix/.complete"
fi
