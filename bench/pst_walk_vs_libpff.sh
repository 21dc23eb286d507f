#!/usr/bin/env bash
# Times bench/pst_walk against bench/libpff_walk.c (the same walk done with libpff) on one PST and prints
# both times and their ratio; with STRACE=1 also the file opens and fstat calls of one pst_walk run.
#
#   bench/pst_walk_vs_libpff.sh [BUILD_DIR] [FILE.pst]
#
# BUILD_DIR defaults to ./build, FILE to ../shared/pst-samples/enron-lokay.pst; RUNS (default 5) sets how
# many times each program runs, alternately; the best wall time of each is kept. Both walks read every
# folder, every message with both bodies and the data of every attachment; pst_walk also writes its JSON
# (to /dev/null). libpff_walk is compiled here with cc against libpff-dev (pkg-config libpff).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
pst=${2:-$here/../../shared/pst-samples/enron-lokay.pst}
runs=${RUNS:-5}
walk="$build/bench/pst_walk"
pff="$build/bench/libpff_walk"

[ -x "$walk" ] || { echo "no $walk: build the pst_walk target first" >&2; exit 1; }
[ -f "$pst" ] || { echo "no such file: $pst" >&2; exit 1; }
pkg-config --exists libpff || { echo "libpff-dev is not installed" >&2; exit 1; }
if [ ! -x "$pff" ] || [ "$here/libpff_walk.c" -nt "$pff" ]; then
  mkdir -p "$(dirname "$pff")"
  # shellcheck disable=SC2046
  cc -O2 -o "$pff" "$here/libpff_walk.c" $(pkg-config --cflags --libs libpff)
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# shellcheck source=bench/compare_lib.sh
. "$here/compare_lib.sh"
run_walk() { "$walk" "$pst" >/dev/null 2>"$scratch/walk.err"; }
run_pff() { "$pff" "$pst" >"$scratch/pff.out"; }
time_runs "$runs" run_walk run_pff
walk_best=$first_best
pff_best=$second_best
echo "file:        $pst"
echo "runs:        $runs (best wall time of each)"
printf 'pst_walk:    %.4f s\n' "$walk_best"
printf 'libpff_walk: %.4f s\n' "$pff_best"
awk -v a="$walk_best" -v b="$pff_best" 'BEGIN { printf "ratio pst_walk / libpff_walk: %.3f\n", a / b }'
echo "pst_walk phases: $(cat "$scratch/walk.err")"
echo "libpff_walk read: $(cat "$scratch/pff.out")"
if [ "${STRACE:-0}" = 1 ] && command -v strace >/dev/null; then
  strace -f -c -e trace=openat,open,fstat,newfstatat,statx,pread64,read -o "$scratch/strace" "$walk" "$pst" >/dev/null 2>&1
  echo "pst_walk system calls (strace -c):"
  cat "$scratch/strace"
fi
