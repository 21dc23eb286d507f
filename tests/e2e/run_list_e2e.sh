#!/usr/bin/env bash
# The message list in the real window, at 800 x 560:
#  1. with the sources panel open, the Enron mailbox's "Personal" folder scrolled to its end, two sample
#     files dropped on the window from outside (x_window_tool): the list must show rows, the selected one in
#     view; then a card with many attachment chips beside the side panel must keep a readable width;
#  2. a mailbox made by make_pst (a temporary file of this run) whose Inbox holds over 10,000 messages: the
#     list jumps to its end and back twenty times each and must show rows after every jump;
#  3. in the same mailbox, a message row clicked and End, Home, End pressed from outside (x_window_tool): the
#     list must move to its end, its top and its end again (the focus stays in the list as its rows change).
# Screenshots: <output>/drop.png, <output>/jumps.png and <output>/keys.png.
#   run_list_e2e.sh <velmor executable> <x_window_tool> <make_pst> <this folder> <output folder> <samples>
set -uo pipefail
exe="$1"; tool="$2"; make_pst="$3"; here="$4"; out="$5"; samples="$6"
mkdir -p "$out" && out="$(realpath "$out")" && rm -rf "$out"
samples="$(realpath "$samples")"
mkdir -p "$out/home/.config/velmor" "$out/home/.cache" "$out/home/.local/share" "$out/runtime"
chmod 700 "$out/runtime"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/.config" XDG_CACHE_HOME="$out/home/.cache"
export XDG_DATA_HOME="$out/home/.local/share" XDG_RUNTIME_DIR="$out/runtime"
export NO_COLOR=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 TZ=UTC
unset VELMOR_LOG LC_ALL LC_MESSAGES
for f in enron-lokay.pst pstsdk-sample1.pst tika-various-bodies.pst; do
  [ -r "$samples/$f" ] || { echo "sample $samples/$f is missing"; exit 1; }
done
settings="$XDG_CONFIG_HOME/velmor/window_settings.json"
language="$XDG_CONFIG_HOME/velmor/language_settings.json"

# --- run 1: the drop while scrolled to the end, and the layout ---
node -e '
  const fs = require("fs");
  const [dir] = process.argv.slice(1);
  const facts = JSON.parse(fs.readFileSync(dir + "/EXPECTED/enron-lokay.json", "utf8"));
  // The message with the most attachments (ties: the first).
  const most = facts.messages.reduce((a, m) => (m.attachments.length > a.attachments.length ? m : a));
  const subject = (most.subject_stored ?? most.subject ?? "").replace(/[\u0000-\u001f\u007f-\u009f]/g, "");
  const run = {
    enron: dir + "/enron-lokay.pst",
    enronName: "enron-lokay.pst",
    dropped: [dir + "/pstsdk-sample1.pst", dir + "/tika-various-bodies.pst"],
    attachments: { folder: most.folder.at(-1), subject, count: most.attachments.filter((a) => a.filename !== null && a.filename !== undefined).length },
  };
  process.stdout.write("const RUN = " + JSON.stringify(run) + ";\n");
' "$samples" >"$out/drop.js" || exit 1
cat "$here/list_common.js" "$here/list_drop_checks.js" >>"$out/drop.js"
printf '{"V1":{"width":800,"height":560,"x":0,"y":0}}' >"$settings"
export exe tool out samples language
LANG=fr_FR.UTF-8 VELMOR_E2E_SCRIPT="$out/drop.js" VELMOR_E2E_SNAPSHOT="$out/drop.png" \
  timeout 240 xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  "$exe" >"$out/drop.log" 2>"$out/drop.err" &
  velmor=$!
  # The page turns the language to English once the list shows its end; then the files are dropped.
  for _ in $(seq 1200); do
    [ "$(cat "$language" 2>/dev/null)" = "{\"V1\":{\"language\":\"En\"}}" ] && break
    kill -0 "$velmor" 2>/dev/null || break
    sleep 0.1
  done
  "$tool" "Velmor v1.0.5" drop 600 300 "$samples/pstsdk-sample1.pst" "$samples/tika-various-bodies.pst" \
    >"$out/drop-tool.log" 2>&1 || echo "E2E-DROP-FAILED" >>"$out/drop-tool.log"
  wait "$velmor"
'
status1=$?

# --- run 2: jumps in a folder of 10,000 messages ---
"$make_pst" --out "$out/ten-thousand.pst" --messages 19700 --attachment-share 0 --seed 19 >"$out/make_pst.log" 2>&1 ||
  { echo "make_pst failed"; tail -n 20 "$out/make_pst.log"; exit 1; }
printf 'const RUN = %s;\n' "$(node -e 'process.stdout.write(JSON.stringify({ file: process.argv[1] }))' "$out/ten-thousand.pst")" >"$out/jumps.js"
cat "$here/list_common.js" "$here/list_jumps_checks.js" >>"$out/jumps.js"
LANG=en_US.UTF-8 VELMOR_E2E_SCRIPT="$out/jumps.js" VELMOR_E2E_SNAPSHOT="$out/jumps.png" \
  timeout 240 xvfb-run -a -s "-screen 0 1024x768x24" "$exe" >"$out/jumps.log" 2>"$out/jumps.err"
status2=$?

# --- run 3: End, Home, End pressed on the keyboard after a row was clicked, in the same mailbox ---
# The page switches the language when the script may go on (see list_keys_checks.js); a step that does not come
# ends the steps, and the page's own bounded waits end the run.
# The click lands in the message list (x 350 to 480 in this 800 x 560 window; the page checks it hits a row).
click_x=415 click_y=200
printf 'const RUN = %s;\n' "$(node -e 'process.stdout.write(JSON.stringify({ file: process.argv[1], click: [Number(process.argv[2]), Number(process.argv[3])] }))' "$out/ten-thousand.pst" "$click_x" "$click_y")" >"$out/keys.js"
cat "$here/list_common.js" "$here/list_keys_checks.js" >>"$out/keys.js"
printf '{"V1":{"language":"Fr"}}' >"$language"
export language click_x click_y
LANG=en_US.UTF-8 VELMOR_E2E_SCRIPT="$out/keys.js" VELMOR_E2E_SNAPSHOT="$out/keys.png" \
  timeout 300 xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  "$exe" >"$out/keys.log" 2>"$out/keys.err" &
  velmor=$!
  # Waits until the settings file names the language $1 (En or Fr), while the program runs.
  language_is() {
    for _ in $(seq 1200); do
      [ "$(cat "$language" 2>/dev/null)" = "{\"V1\":{\"language\":\"$1\"}}" ] && return 0
      kill -0 "$velmor" 2>/dev/null || return 1
      sleep 0.1
    done
    return 1
  }
  language_is En && "$tool" "Velmor v1.0.5" click "$click_x" "$click_y" &&
    language_is Fr && "$tool" "Velmor v1.0.5" key End &&
    language_is En && "$tool" "Velmor v1.0.5" key Home &&
    language_is Fr && "$tool" "Velmor v1.0.5" key End
  wait "$velmor"
'
status3=$?
rm -f "$out/ten-thousand.pst"

node "$here/list_e2e_check.mjs" "$out" "$status1" "$status2" "$status3"
