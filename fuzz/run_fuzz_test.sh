#!/usr/bin/env bash
# run_fuzz_test.sh TARGET SEEDS FIXTURES RUNS SEED MAX_LEN
# The ctest test of one fuzz target: every fixture (an input that once failed) runs once, then RUNS runs from
# the libFuzzer seed SEED over a fresh copy of the seed corpus, so that every run of the test starts alike.
set -euo pipefail
target=$1 seeds=$2 fixtures=$3 runs=$4 seed=$5 max_len=$6
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
limits=(-rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=20)
if [ -d "$fixtures" ] && [ -n "$(ls -A "$fixtures")" ]; then
  "$target" "${limits[@]}" "$fixtures"/*
fi
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp "$seeds"/* "$corpus"/
"$target" "${limits[@]}" -runs="$runs" -seed="$seed" -max_len="$max_len" -print_final_stats=1 "$corpus"
