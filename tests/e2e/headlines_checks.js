// Evaluated in the page by run_headlines_e2e.sh (the body of an async function, after `const RUN = {file,
// language, select, banList}`). Opens the sample, shows the headlines view in the chosen language and reports
// what it draws: the first rows of the frequency dictionary; then it presses the row of the word RUN.select
// and reports that word's co-occurring words; then it types RUN.banList into the ban-list box one character at
// a time without waiting between characters, as a quick typist does, and reports the list once the back end
// has the whole text. Every wait is a bounded poll.
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (predicate, ms) => {
  for (let waited = 0; waited < ms && !(await predicate()); waited += 50) await wait(50);
  return Boolean(await predicate());
};
const dispatch = (action) => window.__VELMOR__.invoke("dispatch_web_page_action", { action });
const pageState = () => window.__VELMOR__.invoke("get_web_page_state");
const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => Array.from(document.querySelectorAll(selector));
const rowsShown = (selector) =>
  $$(selector).map((row) => ({
    count: Number(row.querySelector(".headlines-count").textContent),
    words: Array.from(row.querySelectorAll(".headlines-word")).map((w) => w.textContent),
    selected: row.classList.contains("headlines-row-selected"),
    barPercent: parseFloat(row.querySelector(".headlines-row-bar").style.width),
  }));
const result = {};

await until(() => $(".web-page-frame"), 20000);
await dispatch({ t: "closePopUp" });
await dispatch({ t: "changeLanguage", c: { language: { t: RUN.language } } });
await dispatch({ t: "selectSidepanel", c: { sidepanel: { t: "views" } } });
await dispatch({ t: "loadPstFilesFromDragAndDrop", c: { filePaths: [RUN.file] } });
result.opened = await until(() => $(".inbox-view"), 60000);
await dispatch({ t: "selectView", c: { view: { t: "headlines" } } });
result.shown = await until(() => $(".headlines-view") && $$("[data-testid=first-word-row]").length > 0, 30000);
result.titles = $$(".headlines-title").map((t) => t.textContent);
result.label = $(".headlines-ban-label")?.textContent;
result.placeholder = $(".growing-text-area textarea")?.placeholder;
let state = (await pageState()).mainpanel.c;
result.first = state.firstWords.map((i) => ({ key: i.key, count: i.count, words: i.words }));
result.itemsBelow = state.itemsBelow;
result.maxCount = state.maxCount;
result.defaultSelected = state.selectedItem?.key ?? null;
result.rowsShown = rowsShown("[data-testid=first-word-row]").slice(0, 10);

// Press the row of the chosen word.
const row = $$("[data-testid=first-word-row]").find((r) => r.querySelector(".headlines-word-first")?.textContent.toLowerCase() === RUN.select);
result.pressed = Boolean(row);
row?.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
result.selected = await until(async () => {
  state = (await pageState()).mainpanel.c;
  return state.selectedItem?.key === RUN.select && row.classList.contains("headlines-row-selected");
}, 10000);
result.selectedWords = $("[data-testid=selected-words]")?.textContent;
result.second = state.secondWords.map((i) => ({ key: i.key, count: i.count, words: i.words }));
result.secondShown = rowsShown("[data-testid=second-word-row]").map((r) => [r.count, r.words]);

// Type the ban list quickly: every character a change of its own, no pause between them.
const area = $(".growing-text-area textarea");
const oneLineHeight = area.getBoundingClientRect().height;
const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
for (let n = 1; n <= RUN.banList.length; n++) {
  setter.call(area, RUN.banList.slice(0, n));
  area.dispatchEvent(new Event("input", { bubbles: true }));
}
result.banned = await until(async () => {
  state = (await pageState()).mainpanel.c;
  return state.banList === RUN.banList;
}, 10000);
await until(() => $$("[data-testid=first-word-row]")[0]?.querySelector(".headlines-word-first")?.textContent.toLowerCase() === state.firstWords[0]?.key, 5000);
result.afterBan = state.firstWords.map((i) => ({ key: i.key, count: i.count }));
result.afterBanSelected = state.selectedItem?.key ?? null;
result.afterBanSecond = state.secondWords.map((i) => ({ key: i.key, count: i.count }));
// The page draws the new state a moment after the back end stored it.
const selectedRowWord = () => $(".headlines-row-selected .headlines-word-first")?.textContent.toLowerCase() ?? null;
await until(() => selectedRowWord() === result.afterBanSelected, 5000);
result.afterBanRowSelected = selectedRowWord();
result.boxLines = RUN.banList.split("\n").length;
result.boxGrew = area.getBoundingClientRect().height > oneLineHeight * (result.boxLines - 0.5);
result.boxValue = area.value;
$(".headlines-view").scrollTop = 0;
await wait(300);  // lets the last frame paint before the program takes its snapshot
return result;
