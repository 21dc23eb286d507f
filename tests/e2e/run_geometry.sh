#!/usr/bin/env bash
# The window's size and position survive a restart: the first run is moved and resized from outside (as a
# user would), the second run must show up at the same place and size, read from window_settings.json.
#   run_geometry.sh <velmor executable> <x_window_tool> <this folder> <output folder>
set -uo pipefail
exe="$1"; tool="$2"; here="$3"; out="$4"
mkdir -p "$out" && out="$(realpath "$out")" && rm -rf "$out"
mkdir -p "$out/home/.config" "$out/home/.cache" "$out/home/.local/share" "$out/runtime"
chmod 700 "$out/runtime"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/.config" XDG_CACHE_HOME="$out/home/.cache"
export XDG_DATA_HOME="$out/home/.local/share" XDG_RUNTIME_DIR="$out/runtime"
export NO_COLOR=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
unset VELMOR_LOG
title="Velmor v1.0.5"
x=137; y=91; width=900; height=640
settings="$XDG_CONFIG_HOME/velmor/window_settings.json"

printf 'const WANT = {"width":%d,"height":%d};\n' "$width" "$height" >"$out/first.js"
printf 'const WANT = null;\n' >"$out/second.js"
cat "$here/geometry_checks.js" | tee -a "$out/first.js" >>"$out/second.js"

# Both runs and the tool share one X server.
export exe tool out title x y width height
timeout 240 xvfb-run -a -s "-screen 0 1400x900x24" bash -c '
  VELMOR_E2E_SCRIPT="$out/first.js" VELMOR_E2E_SNAPSHOT="$out/first.png" "$exe" >"$out/first.log" 2>&1 &
  velmor=$!
  "$tool" "$title" place "$x" "$y" "$width" "$height" || echo "tool: place failed" >>"$out/first.log"
  wait "$velmor" || exit 11
  VELMOR_E2E_SCRIPT="$out/second.js" VELMOR_E2E_SNAPSHOT="$out/second.png" "$exe" >"$out/second.log" 2>&1 &
  velmor=$!
  "$tool" "$title" where >"$out/where.txt" || echo "tool: where failed" >>"$out/second.log"
  wait "$velmor" || exit 12
'
status=$?
fail() {
  echo "$1"
  tail -n 20 "$out/first.log" "$out/second.log" 2>/dev/null
  exit 1
}
[ "$status" -eq 0 ] || fail "a run failed (status $status)"
expected="{\"V1\":{\"width\":$width,\"height\":$height,\"x\":$x,\"y\":$y}}"
[ "$(cat "$settings" 2>/dev/null)" = "$expected" ] || fail "window_settings.json reads '$(cat "$settings" 2>/dev/null)', expected '$expected'"
[ "$(cat "$out/where.txt")" = "$x $y $width $height" ] || fail "the restarted window is at '$(cat "$out/where.txt")', expected '$x $y $width $height'"
echo "the window came back at $x,$y with $width x $height; screenshots: $out/first.png $out/second.png"
