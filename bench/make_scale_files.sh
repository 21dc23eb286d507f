#!/usr/bin/env bash
# Makes the large synthetic PST files that the whole-file benchmarks read, and checks each one against
# pffexport (pff-tools), readpst (pst-utils, one process) and our own reader.
#
#   bench/make_scale_files.sh [BUILD_DIR] [OUT_DIR]
#
# BUILD_DIR defaults to ./build (it needs the make_pst target), OUT_DIR to BUILD_DIR/scale-pst. Written:
#   scale-1k.pst     1,000 messages, about 20 MB
#   scale-100k.pst   100,000 messages, about 1 GB (the Inbox holds 51,000 of them)
#   scale-1m.pst     1,000,000 messages with small attachments, about 4.6 GB, only when MILLION=1 (checked
#                    by our reader only, unless READERS_1M names others: pffexport,readpst,velmor)
# each with its manifest (*.jsonl: folder, subject and attachment sizes of every message). SEED (default 1)
# picks the mailbox; the same seed gives the same bytes. CHECK=0 skips the readers. The readers export into
# WORK (default /dev/shm, else /tmp), which needs room for the attachments of the largest file.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
out=${2:-$build/scale-pst}
seed=${SEED:-1}
make_pst="$build/bench/make_pst"
work=${WORK:-/dev/shm}
[ -d "$work" ] || work=/tmp

[ -x "$make_pst" ] || { echo "no $make_pst: build the make_pst target first" >&2; exit 1; }
if [ "${CHECK:-1}" != 0 ]; then
  for tool in pffexport readpst; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed (CHECK=0 skips the readers)" >&2; exit 1; }
  done
fi
mkdir -p "$out"

make_one() {  # name messages attachment-kb attachment-share readers
  local name=$1
  "$make_pst" --out "$out/$name.pst" --manifest "$out/$name.jsonl" --seed "$seed" --messages "$2" \
    --attachment-kb "$3" --attachment-share "$4"
  if [ "${CHECK:-1}" != 0 ]; then
    if [[ $5 == *pffexport* ]]; then
      pffinfo "$out/$name.pst" | grep -q "Personal Storage Tables" || { echo "pffinfo does not open $name.pst" >&2; exit 1; }
    fi
    "$make_pst" --check "$out/$name.pst" --manifest "$out/$name.jsonl" --work "$work" --readers "$5"
  fi
}

make_one scale-1k 1000 48 0.25 pffexport,readpst,velmor
make_one scale-100k 100000 20 0.25 pffexport,readpst,velmor
if [ "${MILLION:-0}" = 1 ]; then
  # libpff and libpst slow down faster than the file grows: on a folder of half a million messages they take
  # hours, so only our reader checks this file unless READERS_1M says otherwise.
  make_one scale-1m 1000000 4 0.1 "${READERS_1M:-velmor}"
fi
