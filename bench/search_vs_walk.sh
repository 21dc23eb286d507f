#!/usr/bin/env bash
# Compares the processor time (user + system) of bench/pst_search with that of bench/pst_walk on one PST.
#
#   bench/search_vs_walk.sh [BUILD_DIR] FILE.pst [ROUNDS]
#
# pst_walk runs on one thread, pst_search's ingest on every processor it is given, and on a virtual machine
# a processor's speed can depend on which one it is and on how many of them are busy at once. So each round
# runs the pair twice over:
#   - pinned: for each processor in turn, pst_walk and then pst_search both pinned to it (taskset), so the
#     two do their work on the same processor in the same state of the machine;
#   - free: pst_walk and then pst_search with no pinning, as they run by default.
# Every pair prints both times and their ratio; the end prints the median ratio of each kind. QUERY (the
# Filters panel's query as JSON) defaults to "the meeting" in the body, case-insensitive. ROUNDS defaults to 1.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
if [ $# -ge 2 ] && [ -d "$1" ]; then
  build=$1
  shift
else
  build=$here/../build
fi
pst=${1:?usage: search_vs_walk.sh [BUILD_DIR] FILE.pst [ROUNDS]}
rounds=${2:-1}
query=${QUERY:-'{"subject": "", "body": "the meeting", "senderName": "", "recipientName": "", "fromDeliveryTime": "", "toDeliveryTime": "", "incorectDeliveryTimeRange": false, "attachmentFileName": "", "searchMode": {"t": "caseInsensitive"}}'}
walk="$build/bench/pst_walk"
search="$build/bench/pst_search"

for program in "$walk" "$search"; do
  [ -x "$program" ] || { echo "no $program: build the pst_walk and pst_search targets first" >&2; exit 1; }
done
[ -f "$pst" ] || { echo "no such file: $pst" >&2; exit 1; }
command -v taskset >/dev/null || { echo "taskset (util-linux) is not installed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time (package time) is not installed" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# cpu_seconds COMMAND...: runs it with its output dropped and prints its user + system seconds.
cpu_seconds() {
  /usr/bin/time -o "$scratch/time" -f "%U %S" "$@" >/dev/null 2>"$scratch/err" ||
    { cat "$scratch/err" >&2; exit 1; }
  awk '{ printf "%.2f", $1 + $2 }' "$scratch/time"
}

# pair LABEL [PREFIX...]: one pst_walk run, then one pst_search run, each behind PREFIX.
pair() {
  local label=$1 w s
  shift
  w=$(cpu_seconds "$@" "$walk" "$pst")
  s=$(cpu_seconds "$@" "$search" "$pst" --query "$query")
  awk -v l="$label" -v w="$w" -v s="$s" \
    'BEGIN { printf "%-14s pst_walk %5.2f s  pst_search %5.2f s  ratio %.3f\n", l, w, s, s / w }' |
    tee -a "$scratch/pairs"
}

median_ratio() {
  grep "^$1" "$scratch/pairs" | awk '{ print $NF }' | sort -g |
    awk '{ r[NR] = $1 }
      END {
        median = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
        printf "%.3f (%d pairs, %.3f to %.3f)", median, NR, r[1], r[NR]
      }'
}

processors=$(nproc)
for _ in $(seq "$rounds"); do
  for cpu in $(seq 0 $((processors - 1))); do
    pair "pinned cpu$cpu" taskset -c "$cpu"
  done
  for _ in 1 2 3; do
    pair "free"
  done
done
echo "median ratio, pinned: $(median_ratio pinned)"
echo "median ratio, free:   $(median_ratio free)"
