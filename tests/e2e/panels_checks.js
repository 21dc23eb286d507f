// Evaluated in the page by run_panels.sh (the body of an async function, after `const SAMPLES = {...}` and
// wait_helpers.js). Drives the side panels in the real window and returns {failures, ...}; an empty failure
// list passes. The files are dropped on the window from outside (x_window_tool) once this script has switched
// the page to English, which the run script sees in the vault's language file, and selected the sources panel
// a second time once it listens for drops, which the run script sees in the log.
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
const name = (path) => path.split("/").pop();
const entry = (path) => $$(".source-entry").find((e) => e.querySelector(".source-file-name")?.textContent === name(path));
const sources = () =>
  $$(".source-entry").map((e) => ({
    name: e.querySelector(".source-file-name")?.textContent,
    badge: e.querySelector(".source-badge")?.textContent,
    error: e.querySelector(".source-error")?.textContent ?? null,
    remove: Boolean(e.querySelector(".source-remove")),
  }));

check(await until(() => $(".disclaimer"), 20000), "the disclaimer is shown at start");
result.disclaimer = $$(".disclaimer-sentence").map((p) => p.textContent);
$(".disclaimer-button")?.click();
check(await until(() => !$(".disclaimer"), 10000), "the disclaimer closes");

// Settings: French at start (the locale), then English; the switch goes to the back end and comes back.
check(await selectPanel(4, "Paramètres"), "the settings panel in French");
$("[data-language=en]")?.click();
check(await until(() => text(".sidepanel .panel-title") === "Settings", 10000), "the settings panel switches to English");
result.english = { settings: text(".settings-panel"), selector: $$(".sidepanel-selector-button").map((b) => b.textContent) };
check(result.english.selector.join(",") === "Sources,Filters,Views,Exporters,Settings", "the selector in English");

// The files arrive by a real drop on the window while the sources panel is shown. Once the panel is drawn it
// has asked to hear of drops; a dispatch sent after that request reaches the back end after it, so selecting
// the panel once more tells the run script (which sees the second selection in the log) that a drop now counts.
check(await selectPanel(0, "Sources"), "the sources panel");
await painted();
await window.__VELMOR__.invoke("dispatch_web_page_action", { action: { t: "selectSidepanel", c: { sidepanel: { t: "sources" } } } });
check(await until(() => $(".source-entry"), 60000), "dropped files are listed");
check(
  await until(() => entry(SAMPLES.unicode)?.classList.contains("loaded") && !$(".source-entry.loading"), 60000),
  "the dropped Unicode sample becomes loaded",
);
result.englishSources = sources();
// This ANSI file's byte where the Unicode layout keeps fAMapValid is out of range, so its header is refused
// before its version is looked at: it reads as "not a PST", not as the ANSI case.
for (const path of [SAMPLES.ansi, SAMPLES.notPst])
  check(entry(path)?.querySelector(".source-error")?.textContent === "Your file does not appear to be a PST file.", `error text of ${name(path)}`);
check(await until(() => !$(".home-panel"), 20000), "the main panel leaves the home panel");

// Back to French: the same sources in French texts.
check(await selectPanel(4, "Settings"), "the settings panel in English");
$("[data-language=fr]")?.click();
check(await until(() => text(".sidepanel .panel-title") === "Paramètres", 10000), "the settings panel switches back to French");
result.french = { settings: text(".settings-panel") };
check(text(".settings-panel .panel-choice.selected") === "Français", "French is the selected language");
check(await selectPanel(0, "Sources"), "the sources panel again");
result.frenchSources = sources();
check(entry(SAMPLES.unicode)?.querySelector(".source-badge")?.textContent === "Chargé", "loaded badge in French");
check(entry(SAMPLES.notPst)?.querySelector(".source-error")?.textContent === "Votre fichier semble ne pas être un PST.", "error text in French");

// Filters: two fields typed quickly both reach the back end; reopening the panel shows them.
check(await selectPanel(1, "Filtres"), "the filters panel");
const type = (field, value) => {
  const input = $(`input[data-field=${field}]`);
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
};
// The query as the back end holds it (the page sends edits after a debounce).
const storedQuery = async () =>
  JSON.stringify((await window.__VELMOR__.invoke("get_web_page_state", {}))?.sidepanel?.content?.c?.query ?? null);
type("subject", "zzz-no-such-subject");
type("senderName", "nobody-at-all");
check(
  await until(async () => /zzz-no-such-subject/.test(await storedQuery()) && /nobody-at-all/.test(await storedQuery()), 10000),
  "the back end holds both typed fields",
);
check(await selectPanel(2, "Vues"), "the views panel");
check(await selectPanel(1, "Filtres"), "the filters panel again");
result.filters = { subject: $("input[data-field=subject]")?.value, sender: $("input[data-field=senderName]")?.value };
check(result.filters.subject === "zzz-no-such-subject" && result.filters.sender === "nobody-at-all", "both filter fields were stored");
type("subject", "");
type("senderName", "");
check(await until(async () => !/zzz-no-such-subject|nobody-at-all/.test(await storedQuery()), 10000), "the fields are cleared");

// Exporters: the compactor pop-up lists the loaded PST; Escape closes it.
check(await selectPanel(3, "Exportateurs"), "the exporters panel");
$(".exporters-panel .panel-choice")?.click();
check(await until(() => $(".compactor"), 10000), "the compactor pop-up opens");
result.compactorPsts = $$(".compactor-psts .compactor-button").map((b) => b.textContent);
check(result.compactorPsts.includes(name(SAMPLES.unicode)), "the compactor lists the loaded PST");
// The key listener is added after the pop-up is painted: press Escape again until it is seen.
const escape = () => document.dispatchEvent(new KeyboardEvent("keyup", { key: "Escape", bubbles: true }));
let closed = false;
for (const deadline = performance.now() + 20000; !closed && performance.now() < deadline; ) {
  escape();
  closed = await until(() => !$(".compactor"), 1000);
}
check(closed, "Escape closes the compactor pop-up");

// Remove one failed source, and leave the sources panel shown for the screenshot.
check(await selectPanel(0, "Sources"), "the sources panel at the end");
entry(SAMPLES.notPst)?.querySelector(".source-remove")?.click();
check(await until(() => !entry(SAMPLES.notPst), 10000), "a failed source is removed");
await painted();
return result;
