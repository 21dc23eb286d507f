#!/usr/bin/env bash
# The program's memory across one add and one removal in the real window (Xvfb): the velmor process's
# resident size (VmRSS) and its anonymous part (RssAnon: without the mapped libraries and files), sampled
# every 50 ms, before the add, at the highest between the add and the removal, once loaded, and after the
# removal (each level read RUN.settleMs after its phase). Prints the drop-to-folders time and the levels in
# MiB. The web view's own processes are not counted.
#   bench/add_remove_window.sh <velmor executable> FILE.pst [OUT_DIR]
set -uo pipefail
exe="$1"; file="$(realpath "$2")"; out="${3:-$(mktemp -d)}"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/window_home.sh"
printf 'const RUN = %s;\n' "$(node -e 'process.stdout.write(JSON.stringify({ file: process.argv[1], settleMs: 3000 }))' "$file")" >"$out/run.js"
cat "$here/../tests/e2e/list_common.js" "$here/add_remove_window.js" >>"$out/run.js"
start_window_program "$exe" "$out/run.js" 600 || { echo "the program did not start"; wait "$runner"; exit 1; }
: >"$out/rss.tsv"
while kill -0 "$pid" 2>/dev/null; do
  sizes="$(awk '/^VmRSS:/ { rss = $2 } /^RssAnon:/ { anon = $2 } END { if (rss) printf "%s\t%s", rss, anon }' "/proc/$pid/status" 2>/dev/null)"
  [ -n "$sizes" ] && printf '%s\t%s\n' "$(date +%s%3N)" "$sizes" >>"$out/rss.tsv"
  sleep 0.05
done
finish_window_program || exit 1
node -e '
  const fs = require("fs");
  const r = JSON.parse(process.argv[1]);
  const samples = fs.readFileSync(process.argv[2], "utf8").trim().split("\n").map((l) => l.split("\t").map(Number));
  const mib = (kib) => Math.round(kib / 1024);
  const levels = (column) => {
    const at = (t) => { let v = samples[0][column]; for (const s of samples) { if (s[0] > t) break; v = s[column]; } return mib(v); };
    const peak = Math.max(...samples.filter((s) => s[0] >= r.addAt && s[0] <= r.removeAt).map((s) => s[column]));
    return { before: at(r.addAt), peak: mib(peak), loaded: at(r.removeAt), removed: at(r.endAt) };
  };
  console.log(JSON.stringify({ failures: r.failures, dropToFoldersMs: r.loadedAt - r.addAt, rssMib: levels(1), anonMib: levels(2) }));
' "$line" "$out/rss.tsv"
exit "$status"
