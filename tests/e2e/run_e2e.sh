#!/usr/bin/env bash
# Starts the real program in a virtual X server with a throw-away HOME, lets it evaluate page_checks.js in the
# page, and checks what it printed.
#   run_e2e.sh <velmor executable> <this folder> <output folder> <sample PST to load>
set -uo pipefail
exe="$1"; here="$2"; out="$3"; sample="${4:-}"
source "$here/e2e_lib.sh"
rm -rf "$out"
e2e_home "$out"
# The checks, preceded by the sample's path as a JavaScript string. Loading a real PST is part of what this
# run checks: a missing sample fails it.
[ -n "$sample" ] && [ -r "$sample" ] || { echo "sample ${sample:-(none given)} is missing or unreadable"; exit 1; }
e2e_page_script "$out/checks.js" \
  "const SAMPLE_PST = $(node -e 'process.stdout.write(JSON.stringify(process.argv[1]))' "$(realpath "$sample")");" \
  "$here/page_checks.js"
export VELMOR_E2E_SCRIPT="$out/checks.js" VELMOR_E2E_SNAPSHOT="$out/window.png"
export NO_COLOR=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
unset VELMOR_LOG
e2e_xvfb 180 "$exe" >"$out/stdout.log" 2>"$out/stderr.log"
status=$?
if [ "$status" -ne 0 ]; then
  echo "velmor exited with status $status"
  tail -n 30 "$out/stdout.log" "$out/stderr.log"
  exit 1
fi
node "$here/check_output.mjs" "$out/stdout.log" "$out/window.png" || { tail -n 40 "$out/stdout.log"; exit 1; }
echo "screenshot: $out/window.png"
