// Evaluated in the page by run_participants_e2e.sh (the body of an async function, after wait_helpers.js and
// `const RUN = {file, language, stage, senderWord}`). Opens the sample, shows the participants view in the
// chosen language and reports the list it draws: its rows, its bars against the largest count, its titles.
// The stage "penfriends" then clicks the second row and reports the detail column once that participant is
// selected; the stage "filter" types a word into the Filters panel's sender field and reports the list once it
// has narrowed. Every wait is a bounded poll.
const dispatch = (action) => window.__VELMOR__.invoke("dispatch_web_page_action", { action });
const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => Array.from(document.querySelectorAll(selector));
const mainpanel = async () => (await window.__VELMOR__.invoke("get_web_page_state")).mainpanel;
const cells = (line) => Array.from(line.children).map((c) => c.textContent);
const listRows = () => $$("[data-testid=participants-list] .participants-row");
const stateRows = (rows) => rows.map((r) => [r.index, r.name, r.receivedMessageCount, r.sentMessageCount]);
const result = {};

// How far the drawn bars are from count / maxMessageCount of their cell, at most.
const barError = (max) => {
  let worst = 0;
  for (const row of listRows()) {
    for (const [kind, column] of [["received", 2], ["sent", 3]]) {
      const bar = row.querySelector(`[data-testid=bar-${kind}]`);
      const share = bar.getBoundingClientRect().width / bar.parentElement.getBoundingClientRect().width;
      worst = Math.max(worst, Math.abs(share - Number(row.children[column].textContent) / max));
    }
  }
  return worst;
};

await until(() => $(".web-page-frame"), 20000);
await dispatch({ t: "closePopUp" });
await dispatch({ t: "changeLanguage", c: { language: { t: RUN.language } } });
await dispatch({ t: "loadPstFilesFromDragAndDrop", c: { filePaths: [RUN.file] } });
result.opened = await until(() => $(".inbox-view"), 60000);
await dispatch({ t: "selectView", c: { view: { t: "participants" } } });
result.shown = await until(() => listRows().length > 0, 30000);
const shown = (await mainpanel()).c;
result.list = stateRows(shown.allParticipants);
result.itemsBelow = shown.itemsBelow;
result.maxMessageCount = shown.maxMessageCount;
result.drawnRows = listRows().map(cells);
result.titles = $$(".participants-title").map((t) => t.textContent);
result.header = cells($("[data-testid=participants-list] .participants-header"));
result.barError = barError(shown.maxMessageCount);

if (RUN.stage === "penfriends") {
  const row = listRows()[1];
  const name = row.children[1].textContent;
  result.clicked = name;
  row.click();
  result.selected = await until(
    () => $(".participants-row.selected")?.children[1].textContent === name && $(".participants-selected")?.children[1].textContent === name,
    10000,
  );
  const after = (await mainpanel()).c;
  result.selectedParticipant = after.selectedParticipant && stateRows([after.selectedParticipant])[0];
  result.penfriends = stateRows(after.penfriendsOfSomeone);
  result.detailLines = $$(".participants-selected, .participants-penfriend").map(cells);
}

if (RUN.stage === "filter") {
  await dispatch({ t: "selectSidepanel", c: { sidepanel: { t: "filters" } } });
  const input = await until(() => $('input.filter-input[data-field="senderName"]'), 10000) ? $('input.filter-input[data-field="senderName"]') : null;
  if (input) {
    // React reads the value through its own tracker: set it with the element's native setter, then fire input.
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, RUN.senderWord);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  }
  result.narrowed = await until(async () => {
    const now = await mainpanel();
    return now.t === "participants" && now.c.allParticipants.length < result.list.length && listRows().length === now.c.allParticipants.length;
  }, 30000);
  const after = (await mainpanel()).c;
  result.narrowedList = stateRows(after.allParticipants);
  result.narrowedDrawn = listRows().map(cells);
  result.narrowedBarError = barError(after.maxMessageCount);
}
await painted();
return result;
