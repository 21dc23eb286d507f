// Evaluated in the page by run_wide_tree_e2e.sh (the body of an async function, after `const RUN = {file,
// folders}` and wait_helpers.js). Adds a file of RUN.folders sibling folders, each with one message, and
// reports: how the state with the folder rows crossed the bridge (a large answer is fetched by the token of its
// reply, once), how many rows the column draws, whether a deep scroll draws the rows it reaches, and what a
// folder press and a message press bring back (the folder nodes, unchanged, stay out of the answers).
const dispatch = (action) => window.__VELMOR__.invoke("dispatch_web_page_action", { action });
const press = (element) => element.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, buttons: 1 }));
const result = { steps: [] };

// Every reply the bridge receives: its text's length, or the token of a large answer.
const replies = [];
window.addEventListener("message", (event) => {
  const data = event.data;
  if (data?.kind !== "velmor-reply" || !data.ok) return;
  replies.push(typeof data.answerToken === "string" ? { token: data.answerToken } : { length: data.json?.length ?? 0, held: data.json?.includes('"held":true') ?? false });
});
const folderRows = () => [...document.querySelectorAll(".hierarchy-folder-row")];
const state = () => window.__VELMOR__.invoke("get_web_page_state", {});

await until(() => document.querySelector(".web-page-frame"), 20000);
await dispatch({ t: "closePopUp" });
await dispatch({ t: "changeLanguage", c: { language: { t: "en" } } });
const from = replies.length;
await dispatch({ t: "loadPstFilesFromDragAndDrop", c: { filePaths: [RUN.file] } });
result.loaded = await until(() => folderRows().length > 0 && document.querySelector(".hierarchy-pst-row"), 120000);
result.steps.push("loaded");
// The first answer with the folder nodes is large: it came as a token, and the bridge fetched it.
const tokens = replies.slice(from).filter((r) => r.token).map((r) => r.token);
result.largeAnswers = tokens.length;
// A token serves once: fetched again, or made up, it finds nothing.
const fetchOnce = async (token) => {
  try {
    return (await fetch(`velmor-ipc://localhost/answer/${token}`, { cache: "no-store" })).ok;
  } catch {
    return false;
  }
};
result.tokenFetchedAgain = tokens.length > 0 ? await fetchOnce(tokens[0]) : null;
result.madeUpToken = await fetchOnce("0123456789abcdef0123456789abcdef");

const nodes = (await state()).mainpanel?.c?.hierarchy?.nodes ?? [];
result.foldersInState = nodes.filter((n) => n.t === "folder").length;
result.rowsDrawn = folderRows().length;

// Scrolled to the last folder: its row is drawn, and the column still draws only a window of rows.
const column = document.querySelector(".inbox-hierarchy-column");
column.scrollTop = column.scrollHeight;
const lastName = nodes.at(-1)?.c?.name;
result.lastRowDrawn = await until(() => folderRows().some((r) => r.textContent.includes(lastName)), 10000);
result.rowsDrawnAtTheEnd = folderRows().length;
result.steps.push("scrolled");

// A folder press and a message press: their answers leave the unchanged folder nodes out.
const target = folderRows().filter((r) => r.querySelector(".count-badge")).at(-3);
const id = target?.getAttribute("data-folder-id");
const before = replies.length;
if (target) press(target);
result.folderSelected = await until(() => document.querySelector(`[data-folder-id="${id}"]`)?.classList.contains("selected"), 20000);
const message = await until(() => document.querySelector(".message-row"), 20000) ? document.querySelector(".message-row") : null;
if (message) press(message);
result.messageSelected = await until(() => document.querySelector(".message-row.selected"), 20000);
// Let the answers to both presses come in.
await until(() => replies.length > before + 3, 5000);
const after = replies.slice(before).filter((r) => r.length > 1000 || r.token);
result.pressAnswers = { count: after.length, allHeld: after.every((r) => r.held), tokens: after.filter((r) => r.token).length };
result.steps.push("pressed");
await painted();
return result;
