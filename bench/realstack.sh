#!/bin/sh
# The download through the real kernel stack, in the test guest: korvel's 128
# pieces against sg_write_buffer sending the same 2 MiB in the same pieces to
# the same drive, turn about, and korvel's CPU time while the drive flashes.
set -eu
cd "$(dirname "$0")/.."
out=build/realstack/out/bench
sh tests/realstack/run-guest.sh bench "$out" 900
build/bench/realstack_download "$out/bench.commands" | tee build/realstack/bench.txt
