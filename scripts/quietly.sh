#!/bin/sh
# quietly.sh LOG COMMAND...: runs COMMAND with its output in LOG, and shows
# that output only when the command fails.
set -eu
log=$1
shift
mkdir -p "$(dirname "$log")"
if ! "$@" > "$log" 2>&1; then
    cat "$log" >&2
    echo "failed: $* (its output: $log)" >&2
    exit 1
fi
