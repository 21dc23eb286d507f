#!/usr/bin/env bash
# A wide or deep folder tree in the real window (Xvfb): adds FILE.pst, times the drop until its folder rows are
# drawn, then CLICKS presses of two folder rows in turn and CLICKS presses of the selected message's row, each
# timed until the page has drawn the last state the back end announced for it (see hierarchy_window.js). The
# resident size (VmRSS) of the velmor process and of its web process (WebKitWebProcess) is sampled every 100 ms;
# printed in MiB: before the add, the highest until the tree was drawn, once settled, after each press, and the
# highest overall.
#   bench/hierarchy_window.sh <velmor executable> FILE.pst [OUT_DIR] [CLICKS]
set -uo pipefail
exe="$1"; file="$(realpath "$2")"; out="${3:-$(mktemp -d)}"; clicks="${4:-6}"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/window_home.sh"
printf 'const RUN = %s;\n' "$(node -e 'process.stdout.write(JSON.stringify({ file: process.argv[1], clicks: Number(process.argv[2]), settleMs: 1500, quietMs: 400 }))' "$file" "$clicks")" >"$out/run.js"
cat "$here/../tests/e2e/list_common.js" "$here/hierarchy_window.js" >>"$out/run.js"
start_window_program "$exe" "$out/run.js" 1800 || { echo "the program did not start"; wait "$runner"; exit 1; }
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null; }
: >"$out/rss.tsv"
web=""
while kill -0 "$pid" 2>/dev/null; do
  if [ -z "$web" ] || ! kill -0 "$web" 2>/dev/null; then
    web=""
    # The web process of this program: a WebKitWebProcess descending from it (it may run under a sandbox).
    for candidate in $(pgrep -x WebKitWebProces || true); do
      up="$candidate"
      while [ -n "$up" ] && [ "$up" -gt 1 ] && [ "$up" != "$pid" ]; do up="$(awk '/^PPid:/ { print $2 }' "/proc/$up/status" 2>/dev/null)"; done
      [ "$up" = "$pid" ] && web="$candidate" && break
    done
  fi
  printf '%s\t%s\t%s\n' "$(date +%s%3N)" "$(rss "$pid")" "$( [ -n "$web" ] && rss "$web")" >>"$out/rss.tsv"
  sleep 0.1
done
finish_window_program || exit 1
node -e '
  const fs = require("fs");
  const r = JSON.parse(process.argv[1]);
  const samples = fs.readFileSync(process.argv[2], "utf8").trim().split("\n").map((l) => l.split("\t").map(Number)).filter((s) => s[2] > 0);
  const mib = (kib) => Math.round(kib / 1024);
  const at = (t, column) => { let v = samples[0][column]; for (const s of samples) { if (s[0] > t) break; v = s[column]; } return mib(v); };
  const peak = (from, to, column) => mib(Math.max(...samples.filter((s) => s[0] >= from && s[0] <= to).map((s) => s[column])));
  const levels = (column) => ({
    before: at(r.addAt, column),
    peakToTree: peak(r.addAt, r.loadedAt, column),
    settled: at(r.settledAt, column),
    afterEachClick: (r.clickEnds ?? []).map((t) => at(t, column)),
    peak: peak(r.addAt, r.endAt ?? Infinity, column),
  });
  const ms = (clicks) => (clicks ?? []).map((c) => c.ms);
  console.log(JSON.stringify({
    failures: r.failures,
    dropToTreeMs: r.dropToTreeMs,
    folderRows: { inState: r.folderRowsInState, drawn: r.folderRowsDrawn, drawnAtEnd: r.atEnd?.folderRowsDrawn },
    folderClickMs: ms(r.folderClicks),
    messageClickMs: ms(r.messageClicks),
    fetchesPerClick: [...(r.folderClicks ?? []), ...(r.messageClicks ?? [])].map((c) => c.fetches),
    webProcessMib: levels(2),
    velmorMib: levels(1),
  }));
' "$line" "$out/rss.tsv"
exit "$status"
