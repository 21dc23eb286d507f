// The page part of bench/hierarchy_window.sh, put after tests/e2e/list_common.js and `const RUN = {...}`:
// adds RUN.file, times the drop until its folder rows are drawn, then presses two folder rows in turn
// (RUN.clicks times) and the selected message's row (RUN.clicks times). A press is timed until the page has
// drawn the last state the back end announced for it: the page fetches the state 33 ms after a change event,
// absorbing the events that come before its timer fires (late, on a busy machine), so the press ends two frames
// after the first answer that arrived after the press's last change event (the answers are seen on the bridge's
// message channel; a large answer, which the bridge fetches by the token of its reply, when that fetch has
// ended), once no event and no answer came for RUN.quietMs. Wall-clock times (Date.now()) of each phase go into the result for the memory samples.
const frames = (n) => new Promise((resolve) => {
  const step = () => (--n <= 0 ? resolve() : requestAnimationFrame(step));
  requestAnimationFrame(step);
});
const watch = { events: [], answers: [] };
// A page-state answer: JSON text that begins with the state's first key.
const isStateAnswer = (json) => typeof json === "string" && json.startsWith('{"popUp":');
const arrived = (at) => frames(2).then(() => watch.answers.push({ at, drawn: performance.now() }));
// A large answer has arrived when the bridge has read the text it fetched with its reply's token (only state
// answers are that large here): the bridge's fetch is watched by wrapping the page's fetch.
const pageFetch = window.fetch;
window.fetch = (...args) =>
  pageFetch(...args).then((response) => {
    if (!String(args[0]).includes("/answer/")) return response;
    const text = response.text.bind(response);
    response.text = () => text().then((body) => (arrived(performance.now()), body));
    return response;
  });
window.addEventListener("message", (event) => {
  const data = event.data;
  if (data && data.kind === "velmor-reply" && data.ok && isStateAnswer(data.json)) arrived(performance.now());
});
await until(() => document.querySelector(".web-page-frame"), 20000);
await window.__VELMOR__.listen("web_page_state_has_changed", () => watch.events.push(performance.now()));
await dispatch({ t: "closePopUp" });
await dispatch({ t: "changeLanguage", c: { language: { t: "en" } } });
await wait(RUN.settleMs);

// A press ends when the first answer after its last change event is drawn, and nothing came for RUN.quietMs.
async function timed(action) {
  const start = performance.now();
  action();
  for (;;) {
    await wait(25);
    const now = performance.now();
    const events = watch.events.filter((t) => t >= start);
    const answers = events.length > 0 ? watch.answers.filter((a) => a.at > events[0]) : [];
    const last = Math.max(start, ...events, ...answers.map((a) => a.at));
    const final = answers.filter((a) => a.at > events.at(-1));
    if (final.length > 0 && now - last >= RUN.quietMs)
      return { ms: Math.round(Math.min(...final.map((a) => a.drawn)) - start), fetches: answers.length, events: events.length };
    if (now - start > 120000) return { ms: null, fetches: answers.length, events: events.length };
  }
}

result.addAt = Date.now();
const added = performance.now();
await dispatch({ t: "loadPstFilesFromDragAndDrop", c: { filePaths: [RUN.file] } });
if (!(await until(() => document.querySelector(".hierarchy-pst-row") && document.querySelector(".hierarchy-folder-row"), 600000))) fail("the file did not load");
result.dropToTreeMs = Math.round(performance.now() - added);
result.loadedAt = Date.now();
// The selection the back end makes after the load, and its card, before the first press.
await settled((c) => c.selectedMessage.content.t !== "loading" && c.selectedFolder.content.t !== "loading", 120000);
await wait(RUN.settleMs);
result.settledAt = Date.now();
const drawnFolderRows = () => document.querySelectorAll(".hierarchy-folder-row").length;
result.folderRowsDrawn = drawnFolderRows();
result.folderRowsInState = (await getState()).mainpanel.c.hierarchy.nodes.filter((n) => n.t === "folder").length;

const column = document.querySelector(".inbox-hierarchy-column");
// Two drawn folders that hold messages, a few rows apart.
const rows = [...document.querySelectorAll(".hierarchy-folder-row")].filter((r) => r.querySelector(".count-badge"));
const targets = [rows[1], rows[4]].map((r) => r?.getAttribute("data-folder-id"));
if (targets.some((t) => !t)) fail("fewer than five folder rows with messages drawn");
result.folderClicks = [];
result.messageClicks = [];
result.clickEnds = [];
for (let i = 0; i < RUN.clicks && result.failures.length === 0; i++) {
  const id = targets[i % 2];
  const click = await timed(() => press(document.querySelector(`[data-folder-id="${id}"]`)));
  if (!document.querySelector(`[data-folder-id="${id}"]`)?.classList.contains("selected")) fail(`${id} is not selected after its press`);
  result.folderClicks.push(click);
  result.clickEnds.push(Date.now());
}
for (let i = 0; i < RUN.clicks && result.failures.length === 0; i++) {
  const row = document.querySelector(".message-row");
  if (!row) {
    fail("no message row");
    break;
  }
  result.messageClicks.push(await timed(() => press(row)));
  result.clickEnds.push(Date.now());
}
// The column scrolled to the end of the tree: the last rows are drawn there.
column.scrollTop = column.scrollHeight;
column.dispatchEvent(new Event("scroll"));
await frames(3);
result.atEnd = { folderRowsDrawn: drawnFolderRows(), scrollTop: Math.round(column.scrollTop), scrollHeight: column.scrollHeight };
result.endAt = Date.now();
return result;
