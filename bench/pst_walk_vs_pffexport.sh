#!/usr/bin/env bash
# Times bench/pst_walk against pffexport (pff-tools) reading the same PST and prints the ratio.
#
#   bench/pst_walk_vs_pffexport.sh [BUILD_DIR] [FILE.pst]
#
# BUILD_DIR defaults to ./build, FILE to ../shared/pst-samples/enron-lokay.pst; RUNS (default 5) sets how
# many times each program runs; the best wall time of each is kept. pst_walk reads every folder, message,
# body and attachment and prints JSON (sent to /dev/null); pffexport exports the same items as files into a
# temporary folder, which is emptied between runs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
pst=${2:-$here/../../shared/pst-samples/enron-lokay.pst}
runs=${RUNS:-5}
walk="$build/bench/pst_walk"

[ -x "$walk" ] || { echo "no $walk: build the pst_walk target first" >&2; exit 1; }
command -v pffexport >/dev/null || { echo "pffexport (pff-tools) is not installed" >&2; exit 1; }
[ -f "$pst" ] || { echo "no such file: $pst" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# shellcheck source=bench/compare_lib.sh
. "$here/compare_lib.sh"
run_walk() { "$walk" "$pst" >/dev/null 2>"$scratch/walk.err"; }
run_pffexport() {
  rm -rf "$scratch/out" "$scratch/out.export"
  pffexport -q -t "$scratch/out" "$pst" >/dev/null 2>&1
}
time_runs "$runs" run_walk run_pffexport
walk_best=$first_best
pff_best=$second_best
echo "file:      $pst"
echo "runs:      $runs (best wall time of each)"
printf 'pst_walk:  %.4f s\n' "$walk_best"
printf 'pffexport: %.4f s\n' "$pff_best"
awk -v a="$walk_best" -v b="$pff_best" 'BEGIN { printf "ratio pst_walk / pffexport: %.3f\n", a / b }'
echo "last pst_walk phases: $(cat "$scratch/walk.err")"
