#!/usr/bin/env bash
# Red and blue marks in the real window: marks_checks.js presses the colour bar of the open message (red,
# cleared, blue, cleared) and reports the bar, the card, the list row and the folder's count badges after
# each press. The program runs once per screenshot, each run stopping at its step, since it takes one
# snapshot as it ends: <output>/marks-red.png, marks-blue.png and marks-cleared.png.
#   run_marks_e2e.sh <velmor executable> <this folder> <output folder> <samples folder>
set -uo pipefail
exe="$1"; here="$2"; out="$3"; samples="$4"
source "$here/e2e_lib.sh"
rm -rf "$out"
mkdir -p "$out"
out="$(realpath "$out")"
# tika-various-bodies.pst: its folder "tmp" holds all four of its messages.
sample="$(realpath "$samples/tika-various-bodies.pst")"
[ -r "$sample" ] || { echo "sample $sample is missing"; exit 1; }
export NO_COLOR=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 LANG=en_US.UTF-8
unset VELMOR_LOG LC_ALL LC_MESSAGES

for stage in red blue cleared; do
  run="$out/$stage"
  mkdir -p "$run"
  node -e 'process.stdout.write("const RUN = " + JSON.stringify({ file: process.argv[1], folder: "tmp", stage: process.argv[2] }) + ";\n")' \
    "$sample" "$stage" >"$run/checks.js"
  cat "$here/marks_checks.js" >>"$run/checks.js"
  e2e_run_velmor "$exe" "$run" "$run/checks.js" "$out/marks-$stage.png" || exit 1
done

node -e '
  const fs = require("fs");
  const out = process.argv[1];
  const failures = [];
  const same = (got, want, what) => {
    if (JSON.stringify(got) !== JSON.stringify(want)) failures.push(`${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
  };
  // What the page must show after each press: the bar offers Red and Blue to an unmarked message and only
  // its own colour (which clears) to a marked one; the card and the row take the colour (green: unmarked);
  // the folder counts its red, unmarked and blue messages, in that order, leaving out a zero count.
  const want = {
    before: { bar: ["red:Red", "blue:Blue"], card: "green", row: "green", badges: ["green:4"] },
    red: { bar: ["red:Red"], card: "red", row: "red", badges: ["red:1", "green:3"] },
    clearedFromRed: { bar: ["red:Red", "blue:Blue"], card: "green", row: "green", badges: ["green:4"] },
    blue: { bar: ["blue:Blue"], card: "blue", row: "blue", badges: ["green:3", "blue:1"] },
    cleared: { bar: ["red:Red", "blue:Blue"], card: "green", row: "green", badges: ["green:4"] },
  };
  const reached = { red: ["red"], blue: ["red", "clearedFromRed", "blue"], cleared: ["red", "clearedFromRed", "blue", "cleared"] };
  for (const stage of ["red", "blue", "cleared"]) {
    const log = fs.readFileSync(`${out}/${stage}/stdout.log`, "utf8");
    const line = log.split("\n").find((l) => l.startsWith("E2E-RESULT "));
    if (!line) { failures.push(`${stage}: the page script gave no result`); continue; }
    const r = JSON.parse(line.slice("E2E-RESULT ".length));
    same(r.opened, true, `${stage}: the sample opens with its folder and first message selected`);
    same(r.steps, reached[stage], `${stage}: steps`);
    const { bar, card, row, badges } = r.before ?? {};
    same({ bar, card, row, badges }, want.before, `${stage}: before any press`);
    for (const step of reached[stage]) {
      const got = r[step] ?? {};
      same([got.pressed, got.settled], [true, true], `${stage}/${step}: pressed and shown`);
      same({ bar: got.bar, card: got.card, row: got.row, badges: got.badges }, want[step], `${stage}/${step}`);
      same(got.rowUuid, r.cardUuid, `${stage}/${step}: the same message stays selected`);
    }
    if (!(fs.statSync(`${out}/marks-${stage}.png`, { throwIfNoEntry: false })?.size > 0)) failures.push(`${stage}: no screenshot`);
  }
  if (failures.length > 0) {
    console.log("marks end-to-end checks failed:\n  " + failures.join("\n  "));
    process.exit(1);
  }
  console.log("marks end-to-end checks passed");
' "$out" || exit 1
echo "screenshots: $out/marks-red.png $out/marks-blue.png $out/marks-cleared.png"
