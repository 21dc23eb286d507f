// Shared by the message-list page scripts (list_drop_checks.js, list_jumps_checks.js), which the run script
// puts after `const RUN = {...}`. Every wait is a bounded poll.
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (predicate, ms) => {
  for (let waited = 0; waited < ms && !predicate(); waited += 50) await wait(50);
  return Boolean(predicate());
};
const dispatch = (action) => window.__VELMOR__.invoke("dispatch_web_page_action", { action });
const getState = () => window.__VELMOR__.invoke("get_web_page_state", {});
const press = (element) => element.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, buttons: 1 }));
const result = { failures: [] };
const fail = (text) => result.failures.push(text);

function hierarchyRows() {
  const rows = [];
  let pst = null;
  for (const row of document.querySelectorAll(".inbox-hierarchy-content > div")) {
    if (row.classList.contains("hierarchy-pst-row")) pst = row.textContent;
    else if (row.classList.contains("hierarchy-folder-row")) rows.push({ pst, row, name: row.querySelector(".hierarchy-folder-name")?.textContent ?? "" });
  }
  return rows;
}
const listContainer = () => document.querySelector(".inbox-folder-column");
const box = (element) => element.getBoundingClientRect();
// The message rows that lie in the list's view.
function rowsInView() {
  const list = listContainer();
  if (!list) return [];
  const view = box(list);
  return [...list.querySelectorAll(".message-row")].filter((row) => {
    const r = box(row);
    return r.bottom > view.top + 1 && r.top < view.bottom - 1;
  });
}
const emptyShown = () => Boolean(document.querySelector(".inbox-folder-column .folder-empty"));

async function settled(check, ms = 15000) {
  for (let waited = 0; waited < ms; waited += 50) {
    const state = await getState();
    if (state?.mainpanel?.t === "inbox" && check(state.mainpanel.c)) return true;
    await wait(50);
  }
  return false;
}

async function openFolder(row) {
  const uuid = row.getAttribute("data-folder-id").slice(3);
  press(row);
  const ok = await settled((c) => c.selectedFolder.triggerScrollReset === uuid && c.selectedFolder.content.t === "success" && c.selectedMessage.content.t !== "loading");
  return ok && until(() => row.classList.contains("selected") && rowsInView().length > 0, 10000);
}

// Sets the list's scroll top as End and Home do (a jump, no steps between), then waits for rows in view. The
// scroll event is sent at once: a web view with nothing to draw under Xvfb may hold it back for seconds.
async function jump(where) {
  const list = listContainer();
  list.scrollTop = where === "end" ? list.scrollHeight : 0;
  list.dispatchEvent(new Event("scroll"));
  const start = performance.now();
  let sawEmpty = false;
  const shown = await until(() => {
    sawEmpty = sawEmpty || emptyShown();
    return rowsInView().length > 0 && !emptyShown();
  }, 10000);
  return { where, shown, sawEmpty, ms: Math.round(performance.now() - start), scrollTop: Math.round(list.scrollTop) };
}

// Where a text breaks into lines: the index of each character that starts a new line.
function lineStarts(element) {
  const range = document.createRange();
  const starts = [];
  let lastTop = null;
  let index = 0;
  for (const text of element.childNodes) {
    if (text.nodeType !== Node.TEXT_NODE) continue;
    for (let i = 0; i < text.length; i++, index++) {
      range.setStart(text, i);
      range.setEnd(text, i + 1);
      const top = range.getBoundingClientRect().top;
      if (lastTop !== null && top > lastTop + 1) starts.push(index);
      lastTop = top;
    }
  }
  return starts;
}
const sourceNameLines = () => [...document.querySelectorAll(".source-file-name")].map((s) => ({ text: s.textContent, lineStarts: lineStarts(s) }));
