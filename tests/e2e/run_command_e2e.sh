#!/usr/bin/env bash
# The README's first command as a user runs it: scripts/run in the checkout, on a machine where setup has
# nothing to install and the build is up to date (scripts/test builds before it runs the tests). The command
# must start the program: its window comes up on the X display and its page fetches the state; then the
# window is closed as a user closes it, and the command must end with status 0.
#   run_command_e2e.sh <checkout> <x_window_tool> <window title> <this folder> <output folder>
#
# scripts/run configures and builds <checkout>/build, the folder the other tests are built in and run from.
# With the build up to date that changes none of their files: the configure rewrites only what it generates
# (with the same content) and the build finds nothing to do. The test still runs alone (RUN_SERIAL), so that a
# build that did have work could not relink a test program while it runs; and it fails when the build had
# work to do, since then the machine was not the one this run is about.
set -uo pipefail
top="$1"; tool="$2"; title="$3"; here="$4"; out="$5"
source "$here/e2e_lib.sh"
mkdir -p "$out" && out="$(realpath "$out")" && rm -rf "$out" && mkdir -p "$out"
fail() {
  echo "$1"
  tail -n 30 "$out/run.log" 2>/dev/null
  exit 1
}

e2e_home "$out"
export NO_COLOR=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
unset VELMOR_LOG VELMOR_E2E_SCRIPT VELMOR_E2E_SNAPSHOT

export top tool title here out
e2e_xvfb 560 bash -c '
  source "$here/e2e_lib.sh"
  cd "$top" && scripts/run >"$out/run.log" 2>&1 &
  run=$!
  # The configure and the (empty) build come first; the program then logs that its back end is starting.
  started() { grep -q "^[^ ]* *INFO velmor: " "$out/run.log" || ! kill -0 "$run" 2>/dev/null; }
  e2e_wait_for 200 started
  if ! kill -0 "$run" 2>/dev/null; then wait "$run"; echo "scripts/run ended with status $? before the window came up"; exit 11; fi
  grep -q "INFO velmor: " "$out/run.log" || { echo "the program did not start within 200 s"; kill "$run"; exit 12; }
  # The page in the window asks for the state through the page bridge (the window is shown before it loads).
  fetched() { grep -q "function=\"get_web_page_state\" status=\"ending\"" "$out/run.log"; }
  fetched_or_ended() { fetched || ! kill -0 "$run" 2>/dev/null; }
  e2e_wait_for 200 fetched_or_ended
  fetched || { echo "the page never fetched its state"; kill "$run" 2>/dev/null; exit 13; }
  # The window, found by its title and shown.
  "$tool" "$title" where >"$out/where.txt" || { echo "no window titled $title came up"; kill "$run"; exit 14; }
  "$tool" "$title" close || { echo "the window could not be closed"; kill "$run"; exit 15; }
  ended() { ! kill -0 "$run" 2>/dev/null; }
  e2e_wait_for 60 ended || { echo "the program did not end after its window was closed"; kill "$run"; exit 16; }
  wait "$run"
  status=$?
  [ "$status" -eq 0 ] || { echo "scripts/run ended with status $status"; exit 17; }
'
status=$?
[ "$status" -eq 0 ] || fail "the run failed (status $status)"
grep -q '^ninja: no work to do\.$' "$out/run.log" || fail "scripts/run's build had work to do: the build was not up to date"
echo "scripts/run started the program; its window came up at $(cat "$out/where.txt") (x y width height) and closed"
