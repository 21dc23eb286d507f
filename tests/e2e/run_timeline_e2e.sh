#!/usr/bin/env bash
# The timeline view in the real window on enron-lokay.pst: timeline_checks.js opens the sample, shows the
# timeline and reports what it draws; the program runs once per screenshot: the statistics and overview in
# English (<output>/timeline-en.png) and the first calendar year in French (<output>/timeline-fr-calendar.png).
#   run_timeline_e2e.sh <velmor executable> <this folder> <output folder> <samples folder>
set -uo pipefail
exe="$1"; here="$2"; out="$3"; samples="$4"
source "$here/e2e_lib.sh"
rm -rf "$out"
mkdir -p "$out"
out="$(realpath "$out")"
sample="$(realpath "$samples/enron-lokay.pst")"
[ -r "$sample" ] || { echo "sample $sample is missing"; exit 1; }
export NO_COLOR=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 LANG=en_US.UTF-8 TZ=Europe/Paris
unset VELMOR_LOG LC_ALL LC_MESSAGES

for run_name in en fr-calendar; do
  language="${run_name%%-*}"
  stage=overview
  [ "$run_name" = fr-calendar ] && stage=calendar
  run="$out/$run_name"
  mkdir -p "$run"
  node -e 'process.stdout.write("const RUN = " + JSON.stringify({ file: process.argv[1], language: process.argv[2], stage: process.argv[3] }) + ";\n")' \
    "$sample" "$language" "$stage" >"$run/checks.js"
  cat "$here/timeline_checks.js" >>"$run/checks.js"
  e2e_run_velmor "$exe" "$run" "$run/checks.js" "$out/timeline-$run_name.png" || exit 1
done

node -e '
  const fs = require("fs");
  const out = process.argv[1];
  const failures = [];
  const same = (got, want, what) => {
    if (JSON.stringify(got) !== JSON.stringify(want)) failures.push(`${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
  };
  const titles = { en: ["Statistics", "Overview"], "fr-calendar": ["Statistiques", "Aperçu"] };
  for (const run of ["en", "fr-calendar"]) {
    const log = fs.readFileSync(`${out}/${run}/stdout.log`, "utf8");
    const line = log.split("\n").find((l) => l.startsWith("E2E-RESULT "));
    if (!line) { failures.push(`${run}: the page script gave no result`); continue; }
    const r = JSON.parse(line.slice("E2E-RESULT ".length));
    console.log(`${run}: ${JSON.stringify(r)}`);
    same([r.opened, r.shown], [true, true], `${run}: opened and shown`);
    same(r.titles, titles[run], `${run}: section titles`);
    // The 71 messages of the sample (all IPM.Note, EXPECTED/enron-lokay.json) in Europe/Paris: one in 2000, 70 in 2001.
    same([r.range?.[2], r.range?.[5]], ["06/10/2000", "30/10/2001"], `${run}: first and last delivery day`);
    same(r.years, [2000, 2001], `${run}: years`);
    const t = r.totals ?? {};
    same(t.years, 71, `${run}: messages counted`);
    same([t.months, t.weekdays, t.hours, t.overview, t.calendar], [t.years, t.years, t.years, t.years, t.years], `${run}: every group counts every message`);
    same(r.overviewYears, r.years, `${run}: the overview has the years of the statistics`);
    same(r.calendarYears, r.years, `${run}: the calendar has the years of the statistics`);
    same(r.lazyBlocks, r.years.length, `${run}: one lazy block per calendar year`);
    same(r.statisticsRows, Math.max(12, r.years.length), `${run}: statistics rows`);
    // A heading whose lines are shorter than its text is cut off and overlapped (the sticky year heading).
    same(r.headings?.map((h) => [h.selector, h.fontSize, h.lineHeight >= h.fontSize]), [[".timeline-title", 32, true], [".timeline-year-heading", 48, true]], `${run}: heading sizes and line heights`);
    if (run === "fr-calendar") {
      same(r.scrolled, true, `${run}: scrolled to the calendar`);
      same(r.monthNames, ["Janvier", "Février", "Mars", "Avril", "Mai", "Juin", "Juillet", "Août", "Septembre", "Octobre", "Novembre", "Décembre"], `${run}: month names`);
    }
    if (!(fs.statSync(`${out}/timeline-${run}.png`, { throwIfNoEntry: false })?.size > 0)) failures.push(`${run}: no screenshot`);
  }
  if (failures.length > 0) {
    console.log("timeline end-to-end checks failed:\n  " + failures.join("\n  "));
    process.exit(1);
  }
  console.log("timeline end-to-end checks passed");
' "$out" || exit 1
echo "screenshots: $out/timeline-en.png $out/timeline-fr-calendar.png"
