#!/usr/bin/env bash
# The window's size and position survive a restart: the first run is moved and resized from outside (as a
# user would), the second run must show up at the same place and size, read from window_settings.json.
#   run_geometry.sh <velmor executable> <x_window_tool> <this folder> <output folder>
set -uo pipefail
exe="$1"; tool="$2"; here="$3"; out="$4"
source "$here/e2e_lib.sh"
mkdir -p "$out" && out="$(realpath "$out")" && rm -rf "$out"
e2e_home "$out"
export NO_COLOR=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
unset VELMOR_LOG
title="Velmor v1.0.5"
x=137; y=91; width=900; height=640
settings="$XDG_CONFIG_HOME/velmor/window_settings.json"

e2e_page_script "$out/first.js" "const WANT = {\"x\":$x,\"y\":$y,\"width\":$width,\"height\":$height};" "$here/geometry_checks.js"
e2e_page_script "$out/second.js" "const WANT = null;" "$here/geometry_checks.js"

# Both runs and the tool share one X server. The first run ends by itself once its page sees the window at the
# new place; the second ends when the tool, having read where the window came back, closes it.
export exe tool out title x y width height settings
e2e_xvfb 240 bash -c '
  VELMOR_E2E_SCRIPT="$out/first.js" VELMOR_E2E_SNAPSHOT="$out/first.png" "$exe" >"$out/first.log" 2>&1 &
  velmor=$!
  "$tool" "$title" place "$x" "$y" "$width" "$height" || echo "tool: place failed" >>"$out/first.log"
  wait "$velmor" || exit 11
  cp "$settings" "$out/settings_after_first.json" 2>/dev/null
  VELMOR_E2E_SCRIPT="$out/second.js" "$exe" >"$out/second.log" 2>&1 &
  velmor=$!
  "$tool" "$title" where "$x" "$y" "$width" "$height" >"$out/where.txt" || echo "tool: where failed" >>"$out/second.log"
  "$tool" "$title" close || echo "tool: close failed" >>"$out/second.log"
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
[ "$(cat "$out/settings_after_first.json" 2>/dev/null)" = "$expected" ] ||
  fail "window_settings.json reads '$(cat "$out/settings_after_first.json" 2>/dev/null)' after the first run, expected '$expected'"
[ "$(cat "$out/where.txt")" = "$x $y $width $height" ] || fail "the restarted window is at '$(cat "$out/where.txt")', expected '$x $y $width $height'"
[ "$(cat "$settings" 2>/dev/null)" = "$expected" ] || fail "window_settings.json reads '$(cat "$settings" 2>/dev/null)' after the second run"
echo "the window came back at $x,$y with $width x $height; screenshot of the first run: $out/first.png"
