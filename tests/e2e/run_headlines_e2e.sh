#!/usr/bin/env bash
# The headlines view in the real window on enron-lokay.pst: headlines_checks.js opens the sample, shows the
# view, presses a word's row and types a ban list quickly; the program runs once per language, each run ending
# with a screenshot (<output>/headlines-en.png, <output>/headlines-fr.png). What the page shows is compared
# with counts made here from the sample's independent facts (EXPECTED/enron-lokay.json: each e-mail's
# subject), with the word and key rules written again in JavaScript.
#   run_headlines_e2e.sh <velmor executable> <this folder> <output folder> <samples folder>
set -uo pipefail
exe="$1"; here="$2"; out="$3"; samples="$4"
source "$here/e2e_lib.sh"
rm -rf "$out"
mkdir -p "$out"
out="$(realpath "$out")"
sample="$(realpath "$samples/enron-lokay.pst")"
facts="$(realpath "$samples/EXPECTED/enron-lokay.json")"
[ -r "$sample" ] || { echo "sample $sample is missing"; exit 1; }
export NO_COLOR=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 LANG=en_US.UTF-8 TZ=Europe/Paris
unset VELMOR_LOG LC_ALL LC_MESSAGES

# The English run presses "item" and bans three other words, among them the most frequent one (typed in other
# cases, with punctuation and a line break), so that the pressed row stays selected and in view; the French
# run presses "capacity" and bans it, so that the selection moves to the first row.
declare -A ban_lists=([en]=$'TW, Transwestern\nFOR' [fr]=$'capacity')
declare -A selects=([en]=item [fr]=capacity)
for language in en fr; do
  run="$out/$language"
  mkdir -p "$run"
  node -e 'process.stdout.write("const RUN = " + JSON.stringify({ file: process.argv[1], language: process.argv[2], select: process.argv[4], banList: process.argv[3] }) + ";\n")' \
    "$sample" "$language" "${ban_lists[$language]}" "${selects[$language]}" >"$run/checks.js"
  cat "$here/headlines_checks.js" >>"$run/checks.js"
  e2e_run_velmor "$exe" "$run" "$run/checks.js" "$out/headlines-$language.png" || exit 1
done

node -e '
  const fs = require("fs");
  const [out, factsPath, enBan, frBan, enSelect, frSelect] = process.argv.slice(1);
  const facts = JSON.parse(fs.readFileSync(factsPath, "utf8"));
  // The word rule: maximal runs of letters and numbers, a combining mark staying in its word; the key rule:
  // each character lowercased alone, then NFC.
  const words = (text) => [...new Set(text.match(/[\p{Alphabetic}\p{Nd}\p{Nl}\p{No}][\p{Alphabetic}\p{Nd}\p{Nl}\p{No}\p{M}]*/gu) ?? [])];
  const keyOf = (word) => [...word].map((c) => c.toLowerCase()).join("").normalize("NFC");
  const banSet = (text) => new Set(words(text).map(keyOf));
  const subjects = facts.messages.filter((m) => m.message_class === "IPM.Note" && typeof m.subject === "string").map((m) => words(m.subject));
  const count = (pick) => {
    const table = new Map();
    for (const ws of subjects) {
      for (const [key, form, n] of pick(ws)) {
        const e = table.get(key) ?? { key, count: 0, forms: new Map() };
        e.count += n;
        e.forms.set(form, (e.forms.get(form) ?? 0) + n);
        table.set(key, e);
      }
    }
    return table;
  };
  const byBytes = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b));
  const rows = (table, ban, limit) =>
    [...table.values()].filter((e) => !ban.has(e.key)).sort((a, b) => b.count - a.count || byBytes(a.key, b.key)).slice(0, limit)
      .map((e) => ({ key: e.key, count: e.count }));
  const percent = (x) => Math.round(x * 1000) / 1000;
  const dictionary = count((ws) => ws.map((w) => [keyOf(w), w, 1]));
  const coOccurring = (k) => count((ws) => {
    const own = ws.filter((w) => keyOf(w) === k).length;
    return own === 0 ? [] : ws.filter((w) => keyOf(w) !== k).map((w) => [keyOf(w), w, own]);
  });
  // Rows as [key, count] pairs (objects of the page script come back with their keys in any order).
  const pairs = (list) => list.map((i) => [i.key, i.count]);
  const failures = [];
  const same = (got, want, what) => {
    if (JSON.stringify(got) !== JSON.stringify(want)) failures.push(`${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
  };
  const titles = { en: ["Frequency Dictionary", "Co-occurrence"], fr: ["Dictionnaire de fréquence", "Co-occurrence"] };
  const labels = { en: "Words to Ignore", fr: "Mots à ignorer" };
  for (const [run, banList, select] of [["en", enBan, enSelect], ["fr", frBan, frSelect]]) {
    const log = fs.readFileSync(`${out}/${run}/stdout.log`, "utf8");
    const line = log.split("\n").find((l) => l.startsWith("E2E-RESULT "));
    if (!line) { failures.push(`${run}: the page script gave no result`); continue; }
    const r = JSON.parse(line.slice("E2E-RESULT ".length));
    console.log(`${run}: ${JSON.stringify({ ...r, first: r.first.slice(0, 12), afterBan: r.afterBan.slice(0, 12) })}`);
    same([r.opened, r.shown, r.pressed, r.selected, r.banned], [true, true, true, true, true], `${run}: opened, shown, pressed, selected, banned`);
    same(r.titles, titles[run], `${run}: titles`);
    same(r.label, labels[run], `${run}: ban-list label`);
    const all = rows(dictionary, new Set(), Infinity);
    same(r.first.length + r.itemsBelow, all.length, `${run}: every key listed`);
    same(pairs(r.first), pairs(all.slice(0, 150)), `${run}: first words`);
    same(r.maxCount, all[0].count, `${run}: maximum count`);
    same(r.defaultSelected, all[0].key, `${run}: the first row selected by default`);
    same(r.rowsShown.map((x) => [x.count, percent(x.barPercent)]), all.slice(0, 10).map((e) => [e.count, percent((100 * e.count) / all[0].count)]), `${run}: rows and bars drawn`);
    same(r.rowsShown[0].selected, true, `${run}: the default row drawn selected`);
    same(pairs(r.second), pairs(rows(coOccurring(select), new Set(), 20)), `${run}: second words of "${select}"`);
    same(r.secondShown.map(([c]) => c), r.second.map((i) => i.count), `${run}: second-word rows drawn`);
    same(r.selectedWords, [...dictionary.get(select).forms.entries()].sort((a, b) => b[1] - a[1] || byBytes(a[0], b[0])).map(([w]) => w).join("•"), `${run}: the forms of the selected word`);
    const ban = banSet(banList);
    same(r.boxValue, banList, `${run}: the box holds the typed text`);
    same(pairs(r.afterBan), pairs(rows(dictionary, ban, 150)), `${run}: first words after the ban list`);
    const selectedAfter = ban.has(select) ? rows(dictionary, ban, 1)[0].key : select;
    same(r.afterBanRowSelected, selectedAfter, `${run}: the row drawn selected after the ban list`);
    same(r.afterBanSelected, selectedAfter, `${run}: selected after the ban list`);
    same(pairs(r.afterBanSecond), pairs(rows(coOccurring(selectedAfter), ban, 20)), `${run}: second words after the ban list`);
    same(r.boxGrew, true, `${run}: the box is as high as its ${r.boxLines} lines`);
    if (!(fs.statSync(`${out}/headlines-${run}.png`, { throwIfNoEntry: false })?.size > 0)) failures.push(`${run}: no screenshot`);
  }
  if (failures.length > 0) {
    console.log("headlines end-to-end checks failed:\n  " + failures.join("\n  "));
    process.exit(1);
  }
  console.log("headlines end-to-end checks passed");
' "$out" "$facts" "${ban_lists[en]}" "${ban_lists[fr]}" "${selects[en]}" "${selects[fr]}" || exit 1
echo "screenshots: $out/headlines-en.png $out/headlines-fr.png"
