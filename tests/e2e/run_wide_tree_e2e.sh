#!/usr/bin/env bash
# A wide folder tree in the real window: make_pst writes a file of 3,000 sibling folders (one message each, no
# attachments), wide_tree_checks.js adds it and checks how its state crosses the bridge and how the hierarchy
# column draws it. Screenshot: <output>/wide-tree.png.
#   run_wide_tree_e2e.sh <velmor executable> <make_pst> <this folder> <output folder>
set -uo pipefail
exe="$1"; make_pst="$2"; here="$3"; out="$4"
source "$here/e2e_lib.sh"
rm -rf "$out"
mkdir -p "$out"
out="$(realpath "$out")"
export NO_COLOR=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 LANG=en_US.UTF-8 TZ=UTC
unset VELMOR_LOG LC_ALL LC_MESSAGES
folders=3000
"$make_pst" --out "$out/wide.pst" --siblings "$folders" --attachment-share 0 >"$out/make_pst.log" 2>&1 ||
  { echo "make_pst failed:"; cat "$out/make_pst.log"; exit 1; }
run="$out/run"
mkdir -p "$run"
e2e_page_script "$run/checks.js" "const RUN = $(node -e 'process.stdout.write(JSON.stringify({ file: process.argv[1], folders: Number(process.argv[2]) }))' "$out/wide.pst" "$folders");" \
  "$here/wide_tree_checks.js"
e2e_run_velmor "$exe" "$run" "$run/checks.js" "$out/wide-tree.png" || exit 1

node -e '
  const fs = require("fs");
  const [out, folders] = [process.argv[1], Number(process.argv[2])];
  const failures = [];
  const same = (got, want, what) => {
    if (JSON.stringify(got) !== JSON.stringify(want)) failures.push(`${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
  };
  const line = fs.readFileSync(`${out}/run/stdout.log`, "utf8").split("\n").find((l) => l.startsWith("E2E-RESULT "));
  const r = line ? JSON.parse(line.slice("E2E-RESULT ".length)) : {};
  same(line !== undefined, true, "the page script gave a result");
  same(r.steps, ["loaded", "scrolled", "pressed"], "steps");
  same(r.loaded, true, "the tree is drawn");
  // The sibling folders and the IPM subtree and Deleted Items beside them.
  same(r.foldersInState, folders + 2, "folders in the state");
  same(r.largeAnswers >= 1, true, `the state with the folder nodes is fetched by its token (${r.largeAnswers})`);
  same([r.tokenFetchedAgain, r.madeUpToken], [false, false], "a token serves once; a made-up one serves nothing");
  same(r.rowsDrawn > 10 && r.rowsDrawn < 400, true, `the column draws only the rows near the view (${r.rowsDrawn})`);
  same(r.lastRowDrawn, true, "the last folder is drawn once scrolled to");
  same(r.rowsDrawnAtTheEnd < 400, true, `still only the rows near the view at the end (${r.rowsDrawnAtTheEnd})`);
  same([r.folderSelected, r.messageSelected], [true, true], "the folder and the message are selected");
  same(r.pressAnswers?.count > 0 && r.pressAnswers?.allHeld && r.pressAnswers?.tokens === 0, true,
       `the presses bring back states without the folder nodes (${JSON.stringify(r.pressAnswers)})`);
  if (!(fs.statSync(`${out}/wide-tree.png`, { throwIfNoEntry: false })?.size > 0)) failures.push("no screenshot");
  if (failures.length > 0) {
    console.log("wide tree end-to-end checks failed:\n  " + failures.join("\n  "));
    process.exit(1);
  }
  console.log("wide tree end-to-end checks passed");
' "$out" "$folders" || exit 1
echo "screenshot: $out/wide-tree.png"
