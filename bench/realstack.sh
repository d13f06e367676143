#!/bin/sh
# The download through the real kernel stack, in the test guest: korvel's 128
# pieces against sg_write_buffer sending the same 2 MiB in the same pieces to
# the same drive, turn about, and korvel's CPU time while the drive flashes;
# once through tcm_loop, once through USB (usb-storage, dummy_hcd, FunctionFS).
set -eu
cd "$(dirname "$0")/.."
for scenario in bench bench_usb; do
    out=build/realstack/out/$scenario
    sh tests/realstack/run-guest.sh "$scenario" "$out" 900
    log=$out/$(echo "$scenario" | tr _ -).commands
    echo "== $scenario"
    build/bench/realstack_download "$log" | tee "build/realstack/$scenario.txt"
done
