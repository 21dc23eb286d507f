#!/usr/bin/env bash
# The side panels in the real program under a virtual X server: drops three sample files on the sources panel,
# switches the language, edits the filters and opens the compactor pop-up (panels_checks.js), then keeps a
# screenshot of the sources panel.
#   run_panels.sh <velmor executable> <this folder> <output folder> <sample folder>
set -uo pipefail
exe="$1"; here="$2"; out="$3"; samples="$4"
mkdir -p "$out" && out="$(realpath "$out")" && rm -rf "$out"
mkdir -p "$out/home/.config" "$out/home/.cache" "$out/home/.local/share" "$out/runtime"
chmod 700 "$out/runtime"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/.config" XDG_CACHE_HOME="$out/home/.cache"
export XDG_DATA_HOME="$out/home/.local/share" XDG_RUNTIME_DIR="$out/runtime"
for f in pstsdk-test-unicode.pst pstsdk-sample2-ansi.pst aspose-mbox-not-pst.pst; do
  [ -r "$samples/$f" ] || { echo "sample $samples/$f is missing"; exit 1; }
done
node -e '
  const [dir] = process.argv.slice(1);
  const samples = { unicode: dir + "/pstsdk-test-unicode.pst", ansi: dir + "/pstsdk-sample2-ansi.pst", notPst: dir + "/aspose-mbox-not-pst.pst" };
  process.stdout.write("const SAMPLES = " + JSON.stringify(samples) + ";\n");
' "$(realpath "$samples")" >"$out/checks.js"
cat "$here/panels_checks.js" >>"$out/checks.js"
export VELMOR_E2E_SCRIPT="$out/checks.js" VELMOR_E2E_SNAPSHOT="$out/sources_panel.png"
export NO_COLOR=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 LANG=fr_FR.UTF-8
unset VELMOR_LOG LC_ALL LC_MESSAGES
timeout 180 xvfb-run -a -s "-screen 0 1400x900x24" "$exe" >"$out/stdout.log" 2>"$out/stderr.log"
status=$?
if [ "$status" -ne 0 ]; then
  echo "velmor exited with status $status"
  tail -n 30 "$out/stdout.log" "$out/stderr.log"
  exit 1
fi
node -e '
  const fs = require("fs");
  const [log, png] = process.argv.slice(1);
  const line = fs.readFileSync(log, "utf8").split("\n").find((l) => l.startsWith("E2E-RESULT "));
  const result = line ? JSON.parse(line.slice(11)) : { failures: ["the page script gave no result"] };
  if (!(fs.statSync(png, { throwIfNoEntry: false })?.size > 0)) result.failures.push("no screenshot");
  const settings = fs.readFileSync(process.env.XDG_CONFIG_HOME + "/velmor/language_settings.json", "utf8");
  if (settings !== "{\"V1\":{\"language\":\"Fr\"}}") result.failures.push("language file reads " + settings);
  console.log(JSON.stringify(result, null, 1));
  if (result.failures.length > 0) { console.log("panel checks failed"); process.exit(1); }
  console.log("panel checks passed");
' "$out/stdout.log" "$out/sources_panel.png" || { tail -n 20 "$out/stdout.log"; exit 1; }
echo "screenshot: $out/sources_panel.png"
