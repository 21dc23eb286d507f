#!/usr/bin/env bash
# The participants view in the real window on enron-lokay.pst: participants_checks.js opens the sample, shows
# the view and reports its list; the program runs once per screenshot: in English, after a click on the second
# row, the list with that participant's penfriends (<output>/participants-en-penfriends.png); in French, the
# list narrowed by a sender word typed into the Filters panel (<output>/participants-fr-filter.png). What the
# page shows is compared with the participants counted from the independent reader's facts of the sample
# (EXPECTED/enron-lokay.json: sender names and display lists split at ";").
#   run_participants_e2e.sh <velmor executable> <this folder> <output folder> <samples folder>
set -uo pipefail
exe="$1"; here="$2"; out="$3"; samples="$4"
source "$here/e2e_lib.sh"
rm -rf "$out"
mkdir -p "$out"
out="$(realpath "$out")"
sample="$(realpath "$samples/enron-lokay.pst")"
facts="$(realpath "$samples/EXPECTED/enron-lokay.json")"
[ -r "$sample" ] && [ -r "$facts" ] || { echo "sample $sample or its facts are missing"; exit 1; }
export NO_COLOR=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 LANG=en_US.UTF-8
unset VELMOR_LOG LC_ALL LC_MESSAGES
# Three of the sample's messages come from "Buehler  Craig", and no other sender name holds the word.
sender_word=buehler

for run_name in en-penfriends fr-filter; do
  run="$out/$run_name"
  mkdir -p "$run"
  prefix="$(node -e 'process.stdout.write("const RUN = " + JSON.stringify({ file: process.argv[1], language: process.argv[2], stage: process.argv[3], senderWord: process.argv[4] }) + ";")' \
    "$sample" "${run_name%%-*}" "${run_name#*-}" "$sender_word")"
  e2e_page_script "$run/checks.js" "$prefix" "$here/participants_checks.js"
  e2e_run_velmor "$exe" "$run" "$run/checks.js" "$out/participants-$run_name.png" || exit 1
done

node -e '
  const fs = require("fs");
  const [out, factsPath, senderWord] = process.argv.slice(1);
  const facts = JSON.parse(fs.readFileSync(factsPath, "utf8"));
  const failures = [];
  const same = (got, want, what) => {
    if (JSON.stringify(got) !== JSON.stringify(want)) failures.push(`${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
  };
  // The participants of the messages that `keep` admits, counted from the facts: per name [received, sent],
  // per pair "sender\u0000recipient" the messages. Only "IPM.Note" with a sender name counts; a message names
  // each distinct recipient once.
  const text = (v) => (typeof v === "string" ? v.replace(/\u0000+$/, "") : null);
  const count = (keep) => {
    const people = new Map();
    const pairs = new Map();
    const person = (n) => people.get(n) ?? (people.set(n, [0, 0]), people.get(n));
    for (const m of facts.messages) {
      const sender = text(m.sender_name);
      if (text(m.message_class) !== "IPM.Note" || sender === null || !keep(sender)) continue;
      person(sender)[1] += 1;
      const names = new Set();
      for (const key of ["display_to", "display_cc", "display_bcc"]) {
        for (const piece of (text(m[key]) ?? "").split(";")) if (piece.trim() !== "") names.add(piece.trim());
      }
      for (const r of names) {
        person(r)[0] += 1;
        pairs.set(sender + "\u0000" + r, (pairs.get(sender + "\u0000" + r) ?? 0) + 1);
      }
    }
    return { people, pairs };
  };
  // Rows [index, name, received, sent] in the penfriend order: the larger sum first, then the name byte-wise.
  const ranked = (entries) =>
    entries
      .sort((a, b) => b[1][0] + b[1][1] - (a[1][0] + a[1][1]) || Buffer.compare(Buffer.from(a[0]), Buffer.from(b[0])))
      .map(([name, [received, sent]], i) => [i + 1, name, received, sent]);
  const all = count(() => true);
  const wantList = ranked([...all.people]);
  const wantMax = Math.max(...[...all.people.values()].flat());
  const titles = { en: ["List of participants", "Detail of exchanges"], fr: ["Liste des participants", "Détail des échanges"] };
  const headers = { en: ["", "Name", "Received Message(s)", "Sent Message(s)"], fr: ["", "Nom", "Message(s) reçus", "Message(s) envoyé(s)"] };
  for (const run of ["en-penfriends", "fr-filter"]) {
    const language = run.split("-")[0];
    const log = fs.readFileSync(`${out}/${run}/stdout.log`, "utf8");
    const line = log.split("\n").find((l) => l.startsWith("E2E-RESULT "));
    if (!line) { failures.push(`${run}: the page script gave no result`); continue; }
    const r = JSON.parse(line.slice("E2E-RESULT ".length));
    console.log(`${run}: ${wantList.length} participants; drawn ${r.drawnRows?.length}; first ${JSON.stringify(r.list?.slice(0, 3))}`);
    same([r.opened, r.shown], [true, true], `${run}: opened and shown`);
    same(r.titles, titles[language], `${run}: titles`);
    same(r.header, headers[language], `${run}: header`);
    same(r.list, wantList, `${run}: the list of all participants`);
    same([r.itemsBelow, r.maxMessageCount], [0, wantMax], `${run}: rows below and the largest count`);
    same(r.drawnRows, wantList.map((row) => row.map(String)), `${run}: the drawn rows`);
    if (!(r.barError < 0.02)) failures.push(`${run}: bars off their count / maximum by ${r.barError}`);
    if (run === "en-penfriends") {
      const name = wantList[1][1];
      same([r.clicked, r.selected], [name, true], `${run}: the second row selected after its click`);
      const own = all.people.get(name);
      same(r.selectedParticipant, [0, name, own[0], own[1]], `${run}: the selected participant`);
      const exchanges = new Map();
      for (const [key, n] of all.pairs) {
        const [s, rc] = key.split("\u0000");
        if (rc === name) (exchanges.get(s) ?? (exchanges.set(s, [0, 0]), exchanges.get(s)))[1] += n;
        if (s === name) (exchanges.get(rc) ?? (exchanges.set(rc, [0, 0]), exchanges.get(rc)))[0] += n;
      }
      const wantPenfriends = ranked([...exchanges]).slice(0, 20);
      if (wantPenfriends.length === 0) failures.push(`${run}: the clicked participant has no penfriends to show`);
      same(r.penfriends, wantPenfriends, `${run}: the penfriends`);
      same(r.detailLines, [["", name, String(own[0]), String(own[1])], ...wantPenfriends.map(([i, n, rc, s]) => [String(i), "↳" + n, String(rc), String(s)])], `${run}: the detail lines`);
    }
    if (run === "fr-filter") {
      const narrowed = ranked([...count((sender) => sender.toLowerCase().includes(senderWord)).people]);
      same(r.narrowed, true, `${run}: the list narrowed`);
      same(r.narrowedList, narrowed, `${run}: the narrowed list`);
      same(r.narrowedDrawn, narrowed.map((row) => row.map(String)), `${run}: the narrowed rows drawn`);
      if (!(r.narrowedBarError < 0.02)) failures.push(`${run}: narrowed bars off by ${r.narrowedBarError}`);
    }
    if (!(fs.statSync(`${out}/participants-${run}.png`, { throwIfNoEntry: false })?.size > 0)) failures.push(`${run}: no screenshot`);
  }
  if (failures.length > 0) {
    console.log("participants end-to-end checks failed:\n  " + failures.join("\n  "));
    process.exit(1);
  }
  console.log("participants end-to-end checks passed");
' "$out" "$facts" "$sender_word" || exit 1
echo "screenshots: $out/participants-en-penfriends.png $out/participants-fr-filter.png"
