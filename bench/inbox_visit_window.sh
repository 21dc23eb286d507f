#!/usr/bin/env bash
# Times folder visits in the real window (Xvfb): adds FILE.pst (a make_pst mailbox, whose folders are named
# "Inbox" and "Sent Items"), then clicks its Inbox and its Sent Items in turn, three times each, and prints
# the time from the drop to the folders on the page and from each click to the folder's rows on the page.
#   bench/inbox_visit_window.sh <velmor executable> FILE.pst [OUT_DIR]
set -uo pipefail
exe="$1"; file="$(realpath "$2")"; out="${3:-$(mktemp -d)}"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$out" && mkdir -p "$out/home/.config/velmor" "$out/home/.cache" "$out/home/.local/share" "$out/runtime"
chmod 700 "$out/runtime"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/.config" XDG_CACHE_HOME="$out/home/.cache"
export XDG_DATA_HOME="$out/home/.local/share" XDG_RUNTIME_DIR="$out/runtime"
export NO_COLOR=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 TZ=UTC LANG=C.UTF-8
unset VELMOR_LOG LC_ALL LC_MESSAGES
printf '{"V1":{"width":1280,"height":800,"x":0,"y":0}}' >"$XDG_CONFIG_HOME/velmor/window_settings.json"
printf 'const RUN = %s;\n' "$(node -e 'process.stdout.write(JSON.stringify({ file: process.argv[1] }))' "$file")" >"$out/visit.js"
cat "$here/../tests/e2e/list_common.js" "$here/inbox_visit_window.js" >>"$out/visit.js"
VELMOR_E2E_SCRIPT="$out/visit.js" VELMOR_E2E_SNAPSHOT="$out/visit.png" \
  timeout 600 xvfb-run -a -s "-screen 0 1400x900x24" "$exe" >"$out/stdout.log" 2>"$out/stderr.log"
status=$?
grep '^E2E-RESULT ' "$out/stdout.log" | sed 's/^E2E-RESULT //' || { echo "no result (status $status)"; tail -n 20 "$out/stdout.log" "$out/stderr.log"; exit 1; }
exit "$status"
