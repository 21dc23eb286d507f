#!/usr/bin/env bash
# The side panels in the real program under a virtual X server: three sample files are dropped on the window
# from outside (x_window_tool speaks the drag-and-drop protocol of X), and panels_checks.js in the page
# switches the language, checks the sources, edits the filters and opens the compactor pop-up; a screenshot
# of the sources panel is kept.
#   run_panels.sh <velmor executable> <x_window_tool> <this folder> <output folder> <sample folder>
set -uo pipefail
exe="$1"; tool="$2"; here="$3"; out="$4"; samples="$5"
source "$here/e2e_lib.sh"
mkdir -p "$out" && out="$(realpath "$out")" && rm -rf "$out"
samples="$(realpath "$samples")"
e2e_home "$out"
for f in pstsdk-test-unicode.pst pstsdk-sample2-ansi.pst aspose-mbox-not-pst.pst; do
  [ -r "$samples/$f" ] || { echo "sample $samples/$f is missing"; exit 1; }
done
prefix="$(node -e '
  const [dir] = process.argv.slice(1);
  const samples = { unicode: dir + "/pstsdk-test-unicode.pst", ansi: dir + "/pstsdk-sample2-ansi.pst", notPst: dir + "/aspose-mbox-not-pst.pst" };
  process.stdout.write("const SAMPLES = " + JSON.stringify(samples) + ";");
' "$samples")"
e2e_page_script "$out/checks.js" "$prefix" "$here/panels_checks.js"
export VELMOR_E2E_SCRIPT="$out/checks.js" VELMOR_E2E_SNAPSHOT="$out/sources_panel.png"
export NO_COLOR=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 LANG=fr_FR.UTF-8
unset VELMOR_LOG LC_ALL LC_MESSAGES
# The page switches to English, then shows the sources panel and, once the panel listens for drops, selects
# it a second time; the drop follows the language file and that second logged selection. Should a drop still
# go unseen, it is made again until its dispatch is logged (each try waits long enough for a slow dispatch, so
# one drop is never taken twice).
export exe tool out samples here
e2e_xvfb 180 bash -c '
  source "$here/e2e_lib.sh"
  "$exe" >"$out/stdout.log" 2>"$out/stderr.log" &
  velmor=$!
  english() { [ "$(cat "$XDG_CONFIG_HOME/velmor/language_settings.json" 2>/dev/null)" = "{\"V1\":{\"language\":\"En\"}}" ]; }
  dispatched() { grep -q "action=\"LoadPstFilesFromDragAndDrop" "$out/stdout.log"; }
  sources() { [ "$(grep -c "status=\"ending\" action=\"SelectSidepanel { sidepanel: Some(Sources) }" "$out/stdout.log")" -ge 2 ]; }
  if e2e_wait_for 60 english && e2e_wait_for 60 sources; then
    for _ in 1 2 3 4 5; do
      "$tool" "Velmor v1.0.5" drop 700 400 "$samples/pstsdk-test-unicode.pst" "$samples/pstsdk-sample2-ansi.pst" \
        "$samples/aspose-mbox-not-pst.pst" >>"$out/drop.log" 2>&1 || break
      e2e_wait_for 15 dispatched && break
    done
  fi
  dispatched || echo "E2E-DROP-FAILED" >>"$out/drop.log"
  wait "$velmor"
'
status=$?
if [ "$status" -ne 0 ]; then
  echo "velmor exited with status $status"
  tail -n 30 "$out/stdout.log" "$out/stderr.log" "$out/drop.log"
  exit 1
fi
node -e '
  const fs = require("fs");
  const [log, dropLog, png] = process.argv.slice(1);
  const line = fs.readFileSync(log, "utf8").split("\n").find((l) => l.startsWith("E2E-RESULT "));
  const result = line ? JSON.parse(line.slice(11)) : { failures: ["the page script gave no result"] };
  // One dispatch with the dropped paths in the order they were dropped.
  const dispatched = fs.readFileSync(log, "utf8").split("\n").filter((l) => l.includes("status=\"ending\" action=\"LoadPstFilesFromDragAndDrop"));
  const order = ["pstsdk-test-unicode.pst", "pstsdk-sample2-ansi.pst", "aspose-mbox-not-pst.pst"].map((f) => dispatched[0]?.indexOf(f) ?? -1);
  if (dispatched.length !== 1 || order.some((i) => i < 0) || !(order[0] < order[1] && order[1] < order[2]))
    result.failures.push("one dispatch of the three dropped paths in order");
  if (fs.readFileSync(dropLog, "utf8").includes("E2E-DROP-FAILED")) result.failures.push("the drop failed");
  if (!(fs.statSync(png, { throwIfNoEntry: false })?.size > 0)) result.failures.push("no screenshot");
  const settings = fs.readFileSync(process.env.XDG_CONFIG_HOME + "/velmor/language_settings.json", "utf8");
  if (settings !== "{\"V1\":{\"language\":\"Fr\"}}") result.failures.push("language file reads " + settings);
  console.log(JSON.stringify(result, null, 1));
  if (result.failures.length > 0) { console.log("panel checks failed"); process.exit(1); }
  console.log("panel checks passed");
' "$out/stdout.log" "$out/drop.log" "$out/sources_panel.png" || { tail -n 20 "$out/stdout.log"; exit 1; }
echo "screenshot: $out/sources_panel.png"
