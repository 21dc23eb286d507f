// The inbox's end-to-end run, around the real window (run_inbox_e2e.sh):
//   node inbox_e2e.mjs prepare <out> <samples>   writes <out>/inbox_checks.js: the facts the page script needs
//                                                 (from the samples' EXPECTED documents), then the script
//   node inbox_e2e.mjs check <out> <samples>     compares what the page reported with those facts
import { existsSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const [mode, out, samples] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const expected = (stem) => JSON.parse(readFileSync(join(samples, "EXPECTED", `${stem}.json`), "utf8"));

const BIG = "enron-lokay";
const HTML_SAMPLES = [
  { stem: "tika-various-bodies", folder: "tmp", subject: "original email", htmlText: "This is the original email (html)" },
  { stem: "pstsdk-sample1", folder: "Sample1", subject: "Here is a sample message", htmlText: "With a sample attachment." },
];
const HOSTILE = { file: "hostile-bodies.pst", folder: "tmp", subject: "original email" };

// The subject as the reader gives it: every control character removed.
const subjectOf = (m) => (m.subject_stored ?? m.subject ?? null)?.replace(/[\u0000-\u001f\u007f-\u009f]/g, "") ?? null;
// Delivery times to the millisecond, as the page reads them (extra digits are cut).
const millis = (t) => (t === null ? null : t.replace(/(\.\d{3})\d*Z$/, "$1Z").replace(/:(\d{2})Z$/, ":$1.000Z"));
// NULs are stripped before comparing, as a NUL draws nothing on the page (the reader drops the terminators
// that the Enron mailbox stores at the end of its texts; the back end's tests check that none reaches the page).
const noNul = (t) => (typeof t === "string" ? t.replace(/\0/g, "") : t);
const byteLess = (a, b) => Buffer.compare(Buffer.from(a ?? ""), Buffer.from(b ?? ""));
// What the cards must show, written out by hand from the samples' EXPECTED facts (not from the page's rules):
// a size is the whole number of thousands of bytes and " KB" (653,764 bytes read "653 KB"); the chips come
// sorted by name, each with its stored size (0x0E20) and the icon of its extension (".doc" shows doc.svg,
// ".jpg" jpg.svg).
const doc = "/file_icons/doc.svg";
const CARDS = {
  [`${BIG}/New OBA's`]: {
    size: "653 KB",
    chips: [
      ["OBA_27602_Citizens.doc (53 KB)", doc], ["OBA_AmocoProd_27729.doc (61 KB)", doc],
      ["OBA_Burlington_27732.doc (61 KB)", doc], ["OBA_CIG_27741.doc (57 KB)", doc],
      ["OBA_Dynegy_27725.doc (58 KB)", doc], ["OBA_Dynegy_27726.doc (57 KB)", doc],
      ["OBA_LoneStar_27730.doc (58 KB)", doc], ["OBA_NWPL_27733.doc (58 KB)", doc],
      ["OBA_Oasis_27727.doc (61 KB)", doc], ["OBA_Panhandle_27731.doc (59 KB)", doc],
      ["OBA_RedCedar_27728.doc (57 KB)", doc],
    ],
  },
  "tika-various-bodies/original email": { size: "17 KB", chips: [] },
  "pstsdk-sample1/Here is a sample message": { size: "106 KB", chips: [["leah_thumper.jpg (96 KB)", "/file_icons/jpg.svg"]] },
};

function facts() {
  const big = expected(BIG);
  const counts = new Map();
  for (const m of big.messages) counts.set(m.folder.join("/"), (counts.get(m.folder.join("/")) ?? 0) + 1);
  const [bigPath] = [...counts.entries()].sort((a, b) => b[1] - a[1])[0];
  const bigMessages = big.messages.filter((m) => m.folder.join("/") === bigPath);
  const hasDoc = (m) => m.attachments.some((a) => /\.doc$/i.test(a.filename ?? ""));
  const withAttachments = big.messages.filter(hasDoc).sort((a, b) => b.attachments.length - a.attachments.length)[0];
  const open = withAttachments.attachments.find((a) => /\.doc$/i.test(a.filename ?? ""));
  return {
    big,
    bigPath,
    bigMessages,
    withAttachments,
    open,
    html: HTML_SAMPLES.map((s) => ({ ...s, message: expected(s.stem).messages.find((m) => subjectOf(m) === s.subject) })),
  };
}

if (mode === "prepare") {
  const f = facts();
  const run = {
    files: [
      { path: join(samples, `${BIG}.pst`) },
      ...HTML_SAMPLES.map((s) => ({ path: join(samples, `${s.stem}.pst`) })),
      { path: join(out, HOSTILE.file) },
    ],
    bigFolder: { pst: `${BIG}.pst`, name: f.bigPath.split("/").pop() },
    bigFolderTimes: f.bigMessages.map((m) => millis(m.delivery_time)).filter((t) => t !== null),
    attachmentMessage: { folder: f.withAttachments.folder.at(-1), subject: subjectOf(f.withAttachments), open: f.open.name },
    htmlMessages: f.html.map((s) => ({
      pst: `${s.stem}.pst`,
      folder: s.folder,
      subject: s.subject,
      attachments: s.message.attachments.map((a) => a.name),
      deliveryTime: millis(s.message.delivery_time),
    })),
    hostile: { pst: HOSTILE.file, folder: HOSTILE.folder, subject: HOSTILE.subject },
  };
  const script = ["wait_helpers.js", "inbox_checks.js"].map((f) => readFileSync(join(here, f), "utf8")).join("");
  writeFileSync(join(out, "inbox_checks.js"), `const RUN = ${JSON.stringify(run)};\n` + script);
  process.exit(0);
}

// --- check ---
const stdout = readFileSync(join(out, "stdout.log"), "utf8");
const line = stdout.split("\n").find((l) => l.startsWith("E2E-RESULT "));
const failures = [];
const check = (ok, what) => {
  if (!ok) failures.push(what);
};
const same = (got, want, what) => check(JSON.stringify(got) === JSON.stringify(want), `${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
check(line !== undefined, "the page script gave a result");
const r = line ? JSON.parse(line.slice("E2E-RESULT ".length)) : {};
const f = facts();

same(r.loaded, true, "every PST shows in the hierarchy");
for (const fact of ["sameState", "sameList", "noPlaces", "textsLeaveThemOut"])
  same(r.heldNodes?.[fact], true, `the folder nodes cross the bridge once: ${fact}`);
same([...(r.pstRows ?? [])].sort(), [`${BIG}.pst`, ...HTML_SAMPLES.map((s) => `${s.stem}.pst`), HOSTILE.file].sort(), "PST rows");

// Folders: each folder of the big mailbox with messages shows its count; folders without show none, faded.
const perFolder = new Map();
for (const m of f.big.messages) perFolder.set(m.folder.at(-1), (perFolder.get(m.folder.at(-1)) ?? 0) + 1);
for (const [name, count] of perFolder) {
  const row = (r.folders ?? []).find((x) => x.pst === `${BIG}.pst` && x.name === name);
  same(row && [row.badges, row.opacity], [[String(count)], "1"], `folder ${name} of ${BIG}`);
}
for (const row of r.folders ?? []) if (row.badges.length === 0) same(row.opacity, "0.6", `empty folder ${row.pst}/${row.name} is faded`);

// The big folder, scrolled to its end: every message once, newest first, times in local time.
same(r.bigFolderOpened, true, "the big folder opens");
same(r.timeZone, "America/New_York", "the web view runs in the test's time zone");
const local = (t) => (t === null ? "(invalid date)" : r.localTimes?.[millis(t)]);
const want = [...f.bigMessages].sort((a, b) => -byteLess(millis(a.delivery_time), millis(b.delivery_time)));
const seen = r.bigFolder?.seen ?? [];
same(seen.length, f.bigMessages.length, "rows seen while scrolling the big folder");
same(seen.map((m) => m.time), want.map((m) => local(m.delivery_time)), "delivery times, newest first, in local time");
const key = (subject, from, time) => JSON.stringify([subject ?? "(No subject)", from ?? "(No sender)", time]);
same(
  seen.map((m) => key(m.subject, noNul(m.from), m.time)).sort(),
  f.bigMessages.map((m) => key(subjectOf(m), m.sender_name, local(m.delivery_time))).sort(),
  "subjects and senders of the big folder",
);
same(seen.map((m) => noNul(m.class)).every((c) => c === "IPM.Note"), true, "class badges");
same(r.bigFolder?.drift, [], "the row at the top edge is the one the scroll offset names (no drift)");
same([r.bigFolder?.atEnd, r.bigFolder?.bottomSpacer, r.bigFolder?.lastRowVisible], [true, "0px", true], "the list scrolled to its end");
same(r.bigFolder?.lastRow?.time, local(want.at(-1).delivery_time), "the last row is the oldest message");
same(r.bigFolder?.rowHeights, [129], "a row with its line is 129 px high");
check(Object.values(r.localTimes ?? {}).every((t) => !/^Invalid/.test(t)), "local times are written");

// The message with the most attachments, and one of them opened through the desktop.
same([r.attachmentFolderOpened, r.attachmentMessageOpened], [true, true], "the attachment message opens");
const bigCard = CARDS[`${BIG}/${subjectOf(f.withAttachments)}`];
check(bigCard !== undefined, `the written-out card of ${BIG}'s "${subjectOf(f.withAttachments)}"`);
same((r.attachmentCard?.attachments ?? []).map((c) => [noNul(c.text), c.icon]), bigCard?.chips, "attachment chips");
same((r.attachmentCard?.attachments ?? []).filter((c) => c.icon !== null).every((c) => c.iconLoaded), true, "file-type icons load");
same(r.attachmentCard?.subject, subjectOf(f.withAttachments), "subject of the attachment message");
same(noNul(r.attachmentCard?.from), f.withAttachments.sender_name, "sender of the attachment message");
same(r.attachmentCard?.size, bigCard?.size, "size of the attachment message");
same([r.attachmentPressed, r.attachmentErrorBox], [true, null], "the attachment opens without an error box");
const opened = existsSync(join(out, "opened.txt")) ? readFileSync(join(out, "opened.txt"), "utf8").trim().split("\n") : [];
const tmp = join(out, "home", ".config", "velmor", "tmp");
same(opened.length, 1, "the desktop was asked to open one file");
// The copy is named after the attachment's long file name, as its chip.
check(
  opened[0]?.startsWith(tmp + "/") && opened[0].endsWith(`-${f.open.name}`),
  `the opened file is the vault's tmp copy (${opened[0]})`,
);
same(opened[0] && existsSync(opened[0]) ? statSync(opened[0]).size : null, f.open.size, "the copy holds the attachment's bytes");

// HTML bodies and the version switch.
for (const [i, s] of f.html.entries()) {
  const got = r.htmlMessages?.[i] ?? {};
  const m = s.message;
  const card = CARDS[`${s.stem}/${s.subject}`];
  same(got.opened, true, `${s.stem}: message opens`);
  same(got.card?.from, m.sender_name, `${s.stem}: sender`);
  same(got.card?.subject, s.subject, `${s.stem}: subject`);
  same(got.card?.size, card.size, `${s.stem}: size`);
  same(got.card?.time, local(m.delivery_time), `${s.stem}: delivery time`);
  same(got.card?.recipients, `To:${m.display_to}`, `${s.stem}: recipients`);
  check(got.card?.htmlText?.includes(s.htmlText), `${s.stem}: the HTML body shows its text`);
  same(got.card?.versions, ["Text", "Html*"], `${s.stem}: HTML is the version shown first`);
  same(got.afterText?.versions, ["Text*", "Html"], `${s.stem}: the text version after pressing Text`);
  same((got.afterText?.plain ?? "").replace(/\0/g, "").trim().length > 0, true, `${s.stem}: the text body shows`);
  same((got.card?.attachments ?? []).map((c) => [c.text, c.icon]), card.chips, `${s.stem}: attachment chips`);
  same((got.card?.attachments ?? []).every((c) => c.iconLoaded), true, `${s.stem}: the chips' icons load`);
}

// The hostile body.
const h = r.hostile ?? {};
same(r.hostileOpened, true, "the hostile message opens");
check((h.text ?? "").includes("Hostile body (html)"), "the hostile body's text shows");
same(h.ran, null, "nothing in the hostile body ran");
same(h.location, "velmor://app/index.html", "the page did not navigate");
same(h.locationAfterLinkClick, "velmor://app/index.html", "the stripped link leads nowhere");
same((h.elements ?? []).filter((e) => ["script", "meta", "base", "link", "iframe", "object", "form", "button"].includes(e)), [], "no acting elements");
check(!/\son\w+=|href=|formaction=|action=/i.test(h.html ?? ""), "no event attributes or link targets in the inserted body");
same(h.resources, [], "no resource outside the application was fetched");
same(h.metaInDocument, 0, "no meta, base or outside link element in the document");
const requests = existsSync(join(out, "listener.log")) ? readFileSync(join(out, "listener.log"), "utf8").trim() : "";
same(requests, "", "the local listener named by the hostile body received no request");
check(statSync(join(out, "window.png"), { throwIfNoEntry: false })?.size > 0, "a screenshot was written");

console.log(`steps: ${JSON.stringify(r.steps)}; policy violations: ${JSON.stringify(r.policyViolations)}`);
if (failures.length > 0) {
  console.log("inbox end-to-end checks failed:\n  " + failures.join("\n  "));
  process.exit(1);
}
console.log("inbox end-to-end checks passed");
