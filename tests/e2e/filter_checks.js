// Evaluated in the page by run_filter_e2e.sh (the body of an async function, after `const RUN = {file,
// folder, word, stage}`). Types a word into the Filters panel's body field as a user would and reports the
// message rows of the open folder and its count badge; then clears the field and reports them again. It stops
// after the step named by RUN.stage, so that the window's snapshot shows that step. Every wait is a bounded
// poll.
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
const shown = () => ({
  rows: $$(".message-row").length,
  badges: [...(folderRow()?.querySelectorAll(".count-badge") ?? [])].map((b) => b.textContent),
  loading: Boolean($(".loading, .mainpanel-loading")),
});
const type = (text) => {
  const input = $('input.filter-input[data-field="body"]');
  if (!input) return false;
  // React reads the value through its own tracker: set it with the element's native setter, then fire input.
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, text);
  input.dispatchEvent(new Event("input", { bubbles: true }));
  return true;
};

await until(() => $(".web-page-frame"), 20000);
await dispatch({ t: "closePopUp" });
await dispatch({ t: "changeLanguage", c: { language: { t: "en" } } });
await dispatch({ t: "loadPstFilesFromDragAndDrop", c: { filePaths: [RUN.file] } });
result.opened = await until(() => folderRow()?.classList.contains("selected") && $$(".message-row").length > 0, 30000);
await dispatch({ t: "selectSidepanel", c: { sidepanel: { t: "filters" } } });
await until(() => $('input.filter-input[data-field="body"]'), 10000);
result.before = shown();

const STEPS = [
  { name: "narrowed", text: RUN.word, done: (s) => s.rows === RUN.narrowedRows },
  { name: "cleared", text: "", done: (s) => s.rows === result.before.rows },
];
for (const s of STEPS) {
  const typed = type(s.text);
  const settled = await until(() => s.done(shown()), 15000);
  result[s.name] = { typed, settled, ...shown() };
  result.steps.push(s.name);
  if (s.name === RUN.stage) break;
}
await wait(300);  // lets the last frame paint before the program takes its snapshot
return result;
