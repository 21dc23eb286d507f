#!/usr/bin/env bash
# The Filters panel in the real window: filter_checks.js types a word into the body field and reports the
# open folder's rows and count, then clears it and reports them again. The program runs once per screenshot,
# each run stopping at its step: <output>/filter-narrowed.png and filter-cleared.png.
#   run_filter_e2e.sh <velmor executable> <this folder> <output folder> <samples folder>
set -uo pipefail
exe="$1"; here="$2"; out="$3"; samples="$4"
source "$here/e2e_lib.sh"
rm -rf "$out"
mkdir -p "$out"
out="$(realpath "$out")"
# tika-various-bodies.pst: its folder "tmp" holds its four messages; the body of one of them alone holds
# the word "plain" ("Forwarded plain text"), as the file read message by message shows.
sample="$(realpath "$samples/tika-various-bodies.pst")"
[ -r "$sample" ] || { echo "sample $sample is missing"; exit 1; }
export NO_COLOR=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 LANG=en_US.UTF-8
unset VELMOR_LOG LC_ALL LC_MESSAGES

for stage in narrowed cleared; do
  run="$out/$stage"
  mkdir -p "$run"
  node -e 'process.stdout.write("const RUN = " + JSON.stringify({ file: process.argv[1], folder: "tmp", word: "plain", narrowedRows: 1, stage: process.argv[2] }) + ";\n")' \
    "$sample" "$stage" >"$run/checks.js"
  cat "$here/filter_checks.js" >>"$run/checks.js"
  e2e_run_velmor "$exe" "$run" "$run/checks.js" "$out/filter-$stage.png" || exit 1
done

node -e '
  const fs = require("fs");
  const out = process.argv[1];
  const failures = [];
  const same = (got, want, what) => {
    if (JSON.stringify(got) !== JSON.stringify(want)) failures.push(`${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
  };
  const reached = { narrowed: ["narrowed"], cleared: ["narrowed", "cleared"] };
  for (const stage of ["narrowed", "cleared"]) {
    const log = fs.readFileSync(`${out}/${stage}/stdout.log`, "utf8");
    const line = log.split("\n").find((l) => l.startsWith("E2E-RESULT "));
    if (!line) { failures.push(`${stage}: the page script gave no result`); continue; }
    const r = JSON.parse(line.slice("E2E-RESULT ".length));
    same(r.opened, true, `${stage}: the sample opens with its folder selected`);
    same(r.steps, reached[stage], `${stage}: steps`);
    same([r.before?.rows, r.before?.badges], [4, ["4"]], `${stage}: before the filter`);
    same([r.narrowed?.typed, r.narrowed?.settled, r.narrowed?.rows, r.narrowed?.badges], [true, true, 1, ["1"]], `${stage}: narrowed`);
    if (stage === "cleared") {
      same([r.cleared?.typed, r.cleared?.settled, r.cleared?.rows, r.cleared?.badges], [true, true, 4, ["4"]], `${stage}: cleared`);
    }
    if (!(fs.statSync(`${out}/filter-${stage}.png`, { throwIfNoEntry: false })?.size > 0)) failures.push(`${stage}: no screenshot`);
  }
  if (failures.length > 0) {
    console.log("filter end-to-end checks failed:\n  " + failures.join("\n  "));
    process.exit(1);
  }
  console.log("filter end-to-end checks passed");
' "$out" || exit 1
echo "screenshots: $out/filter-narrowed.png $out/filter-cleared.png"
