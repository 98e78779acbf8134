#!/usr/bin/env bash
# Runs one fuzz target for a bounded time over a copy of its seed corpus and prints how many
# inputs it ran. New inputs go to the copy, crashes to WORK/artifacts; the seeds are only read.
#   run-fuzzer.sh [--fresh] FUZZER SEEDS WORK SECONDS
# --fresh starts the copy again from the seeds; without it, inputs found by earlier runs stay.
set -euo pipefail
fresh=0
if [ "${1:-}" = --fresh ]; then
    fresh=1
    shift
fi
if [ $# -ne 4 ]; then
    echo "usage: $0 [--fresh] FUZZER SEEDS WORK SECONDS" >&2
    exit 2
fi
fuzzer=$1 seeds=$2 work=$3 seconds=$4
name=$(basename "$fuzzer")
name=${name%_fuzzer}

[ "$fresh" = 1 ] && rm -rf "$work/corpus"
mkdir -p "$work/corpus" "$work/artifacts"
cp -n "$seeds"/* "$work/corpus/"
log="$work/last-run.log"

status=0
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" >"$log" 2>&1 || status=$?

runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "$name: FAILED (exit $status) after ${runs:-?} executions; input in $work/artifacts/, log $log"
    exit "$status"
fi
echo "$name: ${runs:-?} executions in $seconds s, corpus $(find "$work/corpus" -type f | wc -l) inputs"
