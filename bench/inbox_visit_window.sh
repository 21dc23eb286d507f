#!/usr/bin/env bash
# Times folder visits in the real window (Xvfb): adds FILE.pst (a make_pst mailbox, whose folders are named
# "Inbox" and "Sent Items"), then clicks its Inbox and its Sent Items in turn, three times each, and prints
# the time from the drop to the folders on the page and from each click to the folder's rows on the page.
#   bench/inbox_visit_window.sh <velmor executable> FILE.pst [OUT_DIR]
set -uo pipefail
exe="$1"; file="$(realpath "$2")"; out="${3:-$(mktemp -d)}"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/window_home.sh"
printf 'const RUN = %s;\n' "$(node -e 'process.stdout.write(JSON.stringify({ file: process.argv[1] }))' "$file")" >"$out/visit.js"
cat "$here/../tests/e2e/list_common.js" "$here/inbox_visit_window.js" >>"$out/visit.js"
VELMOR_E2E_SCRIPT="$out/visit.js" VELMOR_E2E_SNAPSHOT="$out/visit.png" \
  timeout 600 xvfb-run -a -s "-screen 0 1400x900x24" "$exe" >"$out/stdout.log" 2>"$out/stderr.log"
status=$?
grep '^E2E-RESULT ' "$out/stdout.log" | sed 's/^E2E-RESULT //' || { echo "no result (status $status)"; tail -n 20 "$out/stdout.log" "$out/stderr.log"; exit 1; }
exit "$status"
