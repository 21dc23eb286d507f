// Reads what the three page scripts of run_list_e2e.sh reported and checks it; prints the figures.
//   node list_e2e_check.mjs <output folder> <status of run 1> <status of run 2> <status of run 3>
import { existsSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";

const [out, status1, status2, status3] = process.argv.slice(2);
const failures = [];
const resultOf = (log) => {
  const path = join(out, log);
  const line = existsSync(path) ? readFileSync(path, "utf8").split("\n").find((l) => l.startsWith("E2E-RESULT ")) : null;
  if (!line) {
    failures.push(`${log}: the page script gave no result`);
    return null;
  }
  return JSON.parse(line.slice("E2E-RESULT ".length));
};

if (status1 !== "0") failures.push(`run 1 exited with ${status1}`);
if (status2 !== "0") failures.push(`run 2 exited with ${status2}`);
if (status3 !== "0") failures.push(`run 3 exited with ${status3}`);
const drop = resultOf("drop.log");
const jumps = resultOf("jumps.log");
const keys = resultOf("keys.log");
for (const [name, r] of [["drop", drop], ["jumps", jumps], ["keys", keys]]) for (const f of r?.failures ?? []) failures.push(`${name}: ${f}`);
// End, Home, End each moved the list.
if (keys && JSON.stringify((keys.keys ?? []).map((k) => [k.key, k.moved])) !== JSON.stringify([["End", true], ["Home", true], ["End", true]]))
  failures.push(`keys: End, Home, End did not each move the list: ${JSON.stringify(keys.keys)}`);
if (readFileSync(join(out, "drop-tool.log"), "utf8").includes("E2E-DROP-FAILED")) failures.push("the drop failed");
for (const png of ["drop.png", "jumps.png", "keys.png"]) if (!(statSync(join(out, png), { throwIfNoEntry: false })?.size > 0)) failures.push(`no ${png}`);

if (drop?.layout) {
  const l = drop.layout;
  if (l.window[0] !== 800 || l.window[1] !== 560) failures.push(`the window is ${l.window.join(" x ")}, not 800 x 560`);
  if (l.card < 280) failures.push(`the message card is ${l.card} px wide beside the side panel`);
  if (l.chips.length === 0) failures.push("no attachment chips");
  for (const chip of l.chips) {
    // One line each (a chip is one line of text plus its border), inside the card, with its size whole.
    if (chip.height > l.lineHeight + 4) failures.push(`chip ${JSON.stringify(chip.text)} wraps (${chip.height} px high)`);
    if (chip.right > l.cardRight + 1) failures.push(`chip ${JSON.stringify(chip.text)} leaves the card`);
    if (chip.sizeWidth <= 0) failures.push(`chip ${JSON.stringify(chip.text)} hides its size`);
  }
  for (const f of l.folders) if (!f.badgesInside) failures.push(`folder ${JSON.stringify(f.name)}: a count badge is out of the column's reach`);
  for (const f of l.folders) if (f.cut) failures.push(`folder ${JSON.stringify(f.name)}: its name is cut`);
  // A PST name breaks only after a hyphen, a dot, an underscore or a blank (the first character of a line can
  // measure on the line before, so one character of slack).
  for (const s of [...l.sources, ...(jumps?.sources ?? [])])
    for (const at of s.lineStarts)
      if (!/[-._ ]/.test(s.text[at - 1]) && !/[-._ ]/.test(s.text[at - 2])) failures.push(`source ${JSON.stringify(s.text)} breaks before character ${at}`);
}

const figures = {
  beforeDrop: drop?.beforeDrop && { rows: drop.beforeDrop.rows.length, atEnd: drop.beforeDrop.atEnd },
  afterDrop: drop?.afterDrop,
  layout: drop?.layout && {
    widths: { sidepanel: drop.layout.sidepanel, hierarchy: drop.layout.hierarchy, folder: drop.layout.folder, card: drop.layout.card },
    chips: drop.layout.chips.map((c) => `${c.text}${c.ellipsis ? " (cut)" : ""}`),
    cutFolderNames: drop.layout.folders.filter((f) => f.cut).map((f) => f.name),
    sources: drop.layout.sources,
  },
  jumps: jumps && {
    folder: jumps.folder,
    count: jumps.jumps?.length,
    withRows: jumps.jumps?.filter((j) => j.shown && !j.sawEmpty).length,
    slowestMs: Math.max(0, ...(jumps.jumps ?? []).map((j) => j.ms)),
    finalWindow: jumps.finalWindow,
  },
  keys: keys && { clickTarget: keys.clickTarget, listBox: keys.listBox, focusAfterClick: keys.focusAfterClick, keys: keys.keys },
};
console.log(JSON.stringify(figures, null, 1));
if (failures.length > 0) {
  console.log("message list checks failed:\n  " + failures.join("\n  "));
  process.exit(1);
}
console.log(`message list checks passed; screenshots: ${join(out, "drop.png")} ${join(out, "jumps.png")} ${join(out, "keys.png")}`);
