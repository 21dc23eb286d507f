// Evaluated in the page by run_panels.sh (the body of an async function, after `const SAMPLES = {...}`). Drives
// the side panels in the real window and returns {failures, ...}; an empty failure list passes.
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (predicate, ms) => {
  for (let waited = 0; waited < ms && !predicate(); waited += 50) await wait(50);
  return Boolean(predicate());
};
const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => Array.from(document.querySelectorAll(selector));
const text = (selector) => $(selector)?.textContent ?? null;
const failures = [];
const check = (ok, what) => {
  if (!ok) failures.push(what);
};
const result = { failures };
const selectPanel = async (index, title) => {
  $$(".sidepanel-selector-button")[index]?.click();
  return until(() => text(".sidepanel .panel-title") === title, 10000);
};
// Plays the shell's drop event to the page's listeners, the way the shell delivers it (ids start at 1).
const drop = (paths) => {
  const ids = Array.from({ length: 512 }, (_, i) => i + 1);
  window.__VELMOR__.emit(ids, "velmor://drag-drop", { paths, position: { x: 400, y: 300 } });
};

check(await until(() => $(".disclaimer"), 20000), "the disclaimer is shown at start");
result.disclaimer = $$(".disclaimer-sentence").map((p) => p.textContent);

// A drop while the disclaimer is open is not taken.
drop([SAMPLES.unicode]);
await wait(500);
check($$(".source-entry").length === 0, "a drop under the disclaimer adds nothing");

$(".disclaimer-button")?.click();
check(await until(() => !$(".disclaimer"), 10000), "the disclaimer closes");
check(await until(() => $(".sources-panel"), 10000), "the sources panel is shown");

drop([SAMPLES.unicode, SAMPLES.ansi, SAMPLES.notPst]);
const name = (path) => path.split("/").pop();
const entry = (path) => $$(".source-entry").find((e) => e.querySelector(".source-file-name")?.textContent === name(path));
check(
  await until(() => entry(SAMPLES.unicode)?.classList.contains("loaded") && !$(".source-entry.loading"), 60000),
  "the dropped Unicode sample becomes loaded",
);
result.sources = $$(".source-entry").map((e) => ({
  name: e.querySelector(".source-file-name")?.textContent,
  badge: e.querySelector(".source-badge")?.textContent,
  error: e.querySelector(".source-error")?.textContent ?? null,
  remove: Boolean(e.querySelector(".source-remove")),
}));
check(entry(SAMPLES.unicode)?.querySelector(".source-badge")?.textContent === "Chargé", "loaded badge (French at start)");
// This ANSI file's byte where the Unicode layout keeps fAMapValid is out of range, so its header is refused
// before its version is looked at: it reads as "not a PST", not as the ANSI case.
check(
  entry(SAMPLES.ansi)?.querySelector(".source-error")?.textContent === "Votre fichier semble ne pas être un PST.",
  "the ANSI sample's error text",
);
check(
  entry(SAMPLES.notPst)?.querySelector(".source-error")?.textContent === "Votre fichier semble ne pas être un PST.",
  "the not-a-PST sample's error text",
);
check(await until(() => !$(".home-panel"), 20000), "the main panel leaves the home panel");

// Settings: English, then French again; each switch goes to the back end and comes back as the page's texts.
check(await selectPanel(4, "Paramètres"), "the settings panel in French");
$("[data-language=en]")?.click();
check(await until(() => text(".sidepanel .panel-title") === "Settings", 10000), "the settings panel switches to English");
result.english = { settings: text(".settings-panel"), selector: $$(".sidepanel-selector-button").map((b) => b.textContent) };
check(result.english.selector.join(",") === "Sources,Filters,Views,Exporters,Settings", "the selector in English");
$("[data-language=fr]")?.click();
check(await until(() => text(".sidepanel .panel-title") === "Paramètres", 10000), "the settings panel switches back to French");
result.french = { settings: text(".settings-panel") };
check(text(".settings-panel .panel-choice.selected") === "Français", "French is the selected language");

// Filters: two fields typed quickly both reach the back end; reopening the panel shows them.
check(await selectPanel(1, "Filtres"), "the filters panel");
const type = (field, value) => {
  const input = $(`input[data-field=${field}]`);
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
};
type("subject", "zzz-no-such-subject");
type("senderName", "nobody-at-all");
await wait(700);
check(await selectPanel(2, "Vues"), "the views panel");
check(await selectPanel(1, "Filtres"), "the filters panel again");
result.filters = { subject: $("input[data-field=subject]")?.value, sender: $("input[data-field=senderName]")?.value };
check(result.filters.subject === "zzz-no-such-subject" && result.filters.sender === "nobody-at-all", "both filter fields were stored");
type("subject", "");
type("senderName", "");
await wait(700);

// Exporters: the compactor pop-up lists the loaded PST; Escape closes it.
check(await selectPanel(3, "Exportateurs"), "the exporters panel");
$(".exporters-panel .panel-choice")?.click();
check(await until(() => $(".compactor"), 10000), "the compactor pop-up opens");
result.compactorPsts = $$(".compactor-psts .compactor-button").map((b) => b.textContent);
check(result.compactorPsts.includes(name(SAMPLES.unicode)), "the compactor lists the loaded PST");
await wait(200); // the key listener is added after the pop-up is painted
document.dispatchEvent(new KeyboardEvent("keyup", { key: "Escape", bubbles: true }));
check(await until(() => !$(".compactor"), 10000), "Escape closes the compactor pop-up");

// Remove the failed sources, and leave the sources panel shown for the screenshot.
check(await selectPanel(0, "Sources"), "the sources panel again");
entry(SAMPLES.notPst)?.querySelector(".source-remove")?.click();
check(await until(() => !entry(SAMPLES.notPst), 10000), "a failed source is removed");
await wait(300);
return result;
