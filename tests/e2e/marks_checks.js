// Evaluated in the page by run_marks_e2e.sh (the body of an async function, after `const RUN = {file, stage}`).
// Marks the open message with the colour bar as a user would: red, cleared, blue, cleared again, and after
// each press reports what the page shows of it (the bar's buttons, the card's and the list row's colour, the
// folder's count badges). It stops after the step named by RUN.stage, so that the window's snapshot shows
// that step. Every wait is a bounded poll.
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (predicate, ms) => {
  for (let waited = 0; waited < ms && !predicate(); waited += 50) await wait(50);
  return Boolean(predicate());
};
const dispatch = (action) => window.__VELMOR__.invoke("dispatch_web_page_action", { action });
const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => Array.from(document.querySelectorAll(selector));
const result = { steps: [] };

const folderRow = () => $$(".hierarchy-folder-row").find((row) => row.querySelector("span")?.textContent === RUN.folder) ?? null;
const shown = () => {
  const row = folderRow();
  const selected = $(".message-row.selected");
  return {
    bar: $$(".color-bar-button").map((b) => `${b.className.replace("color-bar-button", "").trim()}:${b.textContent}`),
    card: ($(".message-card")?.className ?? "").replace("message-card", "").trim(),
    row: (selected?.className ?? "").replace(/message-row|selected/g, "").trim(),
    rowUuid: selected?.getAttribute("message-id") ?? null,
    badges: row ? [...row.querySelectorAll(".count-badge")].map((b) => `${b.className.replace("count-badge", "").trim()}:${b.textContent}`) : null,
  };
};

// --- start: the disclaimer closed, English, the side panel closed, the sample loaded ---
await until(() => $(".web-page-frame"), 20000);
await dispatch({ t: "closePopUp" });
await dispatch({ t: "changeLanguage", c: { language: { t: "en" } } });
await dispatch({ t: "selectSidepanel", c: { sidepanel: null } });
await dispatch({ t: "loadPstFilesFromDragAndDrop", c: { filePaths: [RUN.file] } });
// Adding the file selects its first folder with messages, and that folder's first message.
result.opened = await until(() => folderRow()?.classList.contains("selected") && $(".message-card") && $(".message-row.selected"), 30000);
result.before = shown();
result.cardUuid = $(".message-row.selected")?.getAttribute("message-id") ?? null;

// --- the steps: press a button of the bar, wait until the page shows the new colour ---
const STEPS = [
  { name: "red", press: "red", family: "red" },
  { name: "clearedFromRed", press: "red", family: "green" },
  { name: "blue", press: "blue", family: "blue" },
  { name: "cleared", press: "blue", family: "green" },
];
for (const s of STEPS) {
  const button = $(`.color-bar-button.${s.press}`);
  const pressed = Boolean(button);
  button?.click();
  const settled = await until(() => $(".message-card")?.classList.contains(s.family) && $(".message-row.selected")?.classList.contains(s.family), 10000);
  // The hierarchy is drawn from the same state; give it the same bounded poll.
  await until(() => {
    const badges = shown().badges ?? [];
    return s.family === "green" ? badges.every((b) => b.startsWith("green:")) : badges.some((b) => b.startsWith(`${s.family}:`));
  }, 5000);
  result[s.name] = { pressed, settled, ...shown() };
  result.steps.push(s.name);
  if (s.name === RUN.stage) break;
}
await wait(300);  // lets the last frame paint before the program takes its snapshot
return result;
