#!/bin/sh
# fuzz.sh DIR SECONDS: runs the two fuzz targets built in DIR side by side, each
# for SECONDS, and sums up each run. Corpora grow in DIR/corpus/TARGET, from the
# build's seeds in DIR/seeds/TARGET where there are any; an input that fails is
# kept in DIR/findings/ and each run's log in DIR/TARGET.log.
# Fails when either target finds something or cannot run.
set -eu
dir=$1
seconds=$2
targets="container signature"

for t in $targets; do
    if [ ! -x "$dir/fuzz_$t" ]; then
        echo "fuzz.sh: $dir/fuzz_$t is not built" >&2
        exit 1
    fi
done
mkdir -p "$dir/findings"

pids=""  # in the order of $targets, each followed by a blank
for t in $targets; do
    case $t in
    container) max_len=1024 ;;  # any bytes as the file
    signature) max_len=512 ;;   # fields and signature; the body is not in the input
    esac
    seeds=$dir/seeds/$t
    [ -d "$seeds" ] || seeds=""
    mkdir -p "$dir/corpus/$t"
    "$dir/fuzz_$t" -max_total_time="$seconds" -max_len=$max_len -print_final_stats=1 \
        -artifact_prefix="$dir/findings/$t-" "$dir/corpus/$t" $seeds >"$dir/$t.log" 2>&1 &
    pids="$pids$! "
done

status=0
for t in $targets; do
    pid=${pids%% *}
    pids=${pids#* }
    log="$dir/$t.log"
    if wait "$pid"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
        cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1)
        echo "fuzz_$t: $runs runs in $seconds s, $rate exec/s, $cov, no finding"
    else
        status=1
        echo "fuzz_$t: FAILED; the end of $log:"
        tail -n 40 "$log"
    fi
done
exit $status
