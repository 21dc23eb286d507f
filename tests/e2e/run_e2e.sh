#!/usr/bin/env bash
# Starts the real program in a virtual X server with a throw-away HOME, lets it evaluate page_checks.js in the
# page, and checks what it printed.
#   run_e2e.sh <velmor executable> <this folder> <output folder> [<sample PST to load>]
set -uo pipefail
exe="$1"; here="$2"; out="$3"; sample="${4:-}"
rm -rf "$out"
mkdir -p "$out/home/.config" "$out/home/.cache" "$out/home/.local/share" "$out/runtime"
chmod 700 "$out/runtime"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/.config" XDG_CACHE_HOME="$out/home/.cache"
export XDG_DATA_HOME="$out/home/.local/share" XDG_RUNTIME_DIR="$out/runtime"
# The checks, preceded by the sample's path as a JavaScript string (null when there is no sample).
if [ -n "$sample" ] && [ -r "$sample" ]; then
  printf 'const SAMPLE_PST = %s;\n' "$(node -e 'process.stdout.write(JSON.stringify(process.argv[1]))' "$(realpath "$sample")")" >"$out/checks.js"
else
  printf 'const SAMPLE_PST = null;\n' >"$out/checks.js"
fi
cat "$here/page_checks.js" >>"$out/checks.js"
export VELMOR_E2E_SCRIPT="$out/checks.js" VELMOR_E2E_SNAPSHOT="$out/window.png"
export NO_COLOR=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
unset VELMOR_LOG
timeout 180 xvfb-run -a -s "-screen 0 1400x900x24" "$exe" >"$out/stdout.log" 2>"$out/stderr.log"
status=$?
if [ "$status" -ne 0 ]; then
  echo "velmor exited with status $status"
  tail -n 30 "$out/stdout.log" "$out/stderr.log"
  exit 1
fi
node "$here/check_output.mjs" "$out/stdout.log" "$out/window.png" || { tail -n 40 "$out/stdout.log"; exit 1; }
echo "screenshot: $out/window.png"
