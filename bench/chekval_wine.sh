#!/bin/sh
# chekval_wine.sh WINBUILD IMAGE [RUNS]: chekval.exe of a Windows build under
# Wine, whole process, median wall time of RUNS (default 21) checks of IMAGE,
# against the build's fake_verifier.exe (a program that does nothing: Wine's
# own cost of a process). The prefix is the build's own, its server kept
# running for the runs.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
b=$(cd "$1" && pwd)
image=$2
runs=${3:-21}
prefix=$b/wineprefix
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export TMPDIR="$prefix.tmp"
# The prefix is made (and its server started) by a first run.
sh "$here/scripts/wine-run.sh" "$prefix" "$b/chekval.exe" "Z:$image" > /dev/null ||
    { echo "chekval.exe refuses $image"; exit 1; }
loader=wine
case "$(file -b "$b/chekval.exe")" in
*PE32+*) loader=/usr/lib/wine/wine64 ;;
esac
# One server for all the runs: the first run's is let go first.
wineserver -w
wineserver -p 60
median() {   # median PROGRAM ARGS...: milliseconds
    i=0
    while [ $i -lt "$runs" ]; do
        start=$(date +%s%N)
        $loader "$@" > /dev/null 2>&1 || true
        end=$(date +%s%N)
        echo $(((end - start) / 1000))
        i=$((i + 1))
    done | sort -n | awk '{ t[NR] = $1 } END { printf "%.1f", t[int((NR + 1) / 2)] / 1000 }'
}
t_chekval=$(median "$b/chekval.exe" "Z:$image")
empty=""
if [ -f "$b/fake_verifier.exe" ]; then
    empty="; a program that does nothing $(median "$b/fake_verifier.exe") ms"
fi
wineserver -k 2> /dev/null || true
echo "$(basename "$b")/chekval.exe ($(stat -c %s "$b/chekval.exe") bytes): median of $runs runs" \
     "$t_chekval ms$empty"
