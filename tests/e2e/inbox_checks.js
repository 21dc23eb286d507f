// Evaluated in the page by the program (the body of an async function) after run_inbox_e2e.sh has put
// `const RUN = {...}` in front of it: the PST paths to load and the facts of their EXPECTED documents.
// It works the inbox as a user would (press folder rows, scroll the list, press messages and attachment
// chips) and reports what the page shows; inbox_e2e.mjs compares that with the facts. wait_helpers.js comes
// between RUN and this script.
const dispatch = (action) => window.__VELMOR__.invoke("dispatch_web_page_action", { action });
const press = (element) => element.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, buttons: 1 }));
const click = (element) => element.dispatchEvent(new MouseEvent("click", { bubbles: true }));
const text = (selector, root = document) => root.querySelector(selector)?.textContent ?? null;
const result = { steps: [] };
const step = (name) => result.steps.push(name);

// Anything the hostile body manages to run, load or be refused, from the very start.
window.__velmorHostile = undefined;
result.policyViolations = [];
document.addEventListener("securitypolicyviolation", (event) =>
  result.policyViolations.push(`${event.violatedDirective} ${event.blockedURI}`),
);

// The rows of the hierarchy, each with the name of the PST it belongs to.
function hierarchyRows() {
  const rows = [];
  let pst = null;
  for (const row of document.querySelectorAll(".inbox-hierarchy-content > div")) {
    if (row.classList.contains("hierarchy-pst-row")) pst = row.textContent;
    else if (row.classList.contains("hierarchy-folder-row")) rows.push({ pst, row, name: row.querySelector("span")?.textContent ?? "" });
  }
  return rows;
}
const folderRow = (pst, name) => hierarchyRows().find((r) => r.pst === pst && r.name === name)?.row ?? null;
const listContainer = () => document.querySelector(".inbox-folder-column");
const messageRows = () => [...document.querySelectorAll(".message-row")];
const rowFacts = (row) => {
  const lines = [...row.querySelectorAll(".message-row-line")].map((l) => l.textContent);
  return { uuid: row.getAttribute("message-id"), from: text(".message-row-from", row), time: text(".message-row-time", row), subject: lines[1], preview: lines[2], class: lines[3] };
};

// Waits until the back end's inbox state passes `check` (a selection is settled only when its loads are).
async function settled(check, ms = 15000) {
  for (let waited = 0; waited < ms; waited += 50) {
    const state = await window.__VELMOR__.invoke("get_web_page_state", {});
    if (state?.mainpanel?.t === "inbox" && check(state.mainpanel.c)) return true;
    await wait(50);
  }
  return false;
}
const messageSettled = (m) => m.content.t !== "loading" && (m.content.t !== "success" || m.content.c.uuid === m.triggerScrollReset);

async function openFolder(pst, name) {
  const row = folderRow(pst, name);
  if (!row) return false;
  const uuid = row.getAttribute("data-folder-id").slice(3);
  press(row);
  const ok = await settled((c) => c.selectedFolder.triggerScrollReset === uuid && c.selectedFolder.content.t === "success" && messageSettled(c.selectedMessage));
  return ok && until(() => row.classList.contains("selected") && document.querySelector(".message-row, .folder-empty") && !document.querySelector(".inbox-folder-column .spinner"), 5000);
}

async function openMessage(subject) {
  const row = messageRows().find((r) => rowFacts(r).subject === subject);
  if (!row) return false;
  const id = row.getAttribute("message-id");
  // Pressing the message already shown would load it again, racing with what follows.
  if (row.classList.contains("selected") && text(".message-subject") === subject) return true;
  press(row);
  const ok = await settled((c) => c.selectedMessage.triggerScrollReset === id.slice(3) && c.selectedMessage.content.t === "success" && messageSettled(c.selectedMessage));
  return ok && until(() => document.querySelector(`[message-id="${id}"].selected`) && text(".message-subject") === subject, 5000);
}

async function pressBodyVersion(kind) {
  press(document.querySelector(`.body-version-button.${kind}`));
  await settled((c) => c.selectedMessage.content.t === "success" && c.selectedMessage.content.c.body.t === kind);
  return until(() => document.querySelector(`.body-version-button.${kind}.selected`), 5000);
}

const cardFacts = () => ({
  from: text(".message-from"),
  size: text(".message-size"),
  time: text(".message-time"),
  class: text(".message-header-first .class-badge"),
  subject: text(".message-subject"),
  recipients: text(".recipients-grid"),
  attachments: [...document.querySelectorAll(".attachment-chip")].map((chip) => ({
    text: chip.textContent,
    icon: chip.querySelector("img")?.getAttribute("src") ?? null,
    iconLoaded: (chip.querySelector("img")?.naturalWidth ?? 0) > 0,
  })),
  html: document.querySelector(".message-body-html")?.innerHTML ?? null,
  htmlText: text(".message-body-html"),
  plain: text(".message-body-text"),
  versions: [...document.querySelectorAll(".body-version-button")].map((b) => b.textContent + (b.classList.contains("selected") ? "*" : "")),
});

// --- start: the disclaimer, then every PST at once, as a drop would bring them ---
await until(() => document.querySelector(".web-page-frame"), 20000);
await dispatch({ t: "closePopUp" });
await dispatch({ t: "changeLanguage", c: { language: { t: "en" } } });
const loaded = dispatch({ t: "loadPstFilesFromDragAndDrop", c: { filePaths: RUN.files.map((f) => f.path) } });
result.loaded = await until(() => document.querySelectorAll(".hierarchy-pst-row").length === RUN.files.length, 60000);
await loaded;
result.pstRows = [...document.querySelectorAll(".hierarchy-pst-row")].map((r) => r.textContent);
result.folders = hierarchyRows().map((r) => ({ pst: r.pst, name: r.name, badges: [...r.row.querySelectorAll(".count-badge")].map((b) => b.textContent), opacity: r.row.style.opacity }));
step("loaded");

// --- the folder nodes cross the bridge once: a state whose nodes did not change gets them from the bridge's
// own copy, as the very same list, and its answer's text leaves them out ---
{
  const answers = [];
  const seen = (event) => {
    if (event.data?.kind === "velmor-reply" && event.data.ok && event.data.json?.startsWith('{"popUp":')) answers.push(event.data.json);
  };
  window.addEventListener("message", seen);
  // A large answer (a long body in the card) is fetched by the bridge: its text is taken from the fetch.
  const pageFetch = window.fetch;
  window.fetch = (...args) =>
    pageFetch(...args).then((response) => {
      if (!String(args[0]).includes("/answer/")) return response;
      const text = response.text.bind(response);
      response.text = () => text().then((body) => (body.startsWith('{"popUp":') && answers.push(body), body));
      return response;
    });
  const fetchTwice = async () => {
    answers.length = 0;
    const first = await window.__VELMOR__.invoke("get_web_page_state", {});
    const second = await window.__VELMOR__.invoke("get_web_page_state", {});
    // The bridge's listener answers the call before this script's listener sees the same message: the texts
    // are read once that message has gone round every listener.
    await wait(0);
    return { first, second, texts: [...answers] };
  };
  // The facts of two answers in a row, and of the texts of every state answer that came meanwhile (the page's
  // own fetches included): each names the nodes as held, so its text holds null in their place.
  const facts = (got) => {
    const nodes = got.second?.mainpanel?.c?.hierarchy?.nodes;
    return {
      sameState: JSON.stringify(got.first) === JSON.stringify(got.second),
      sameList: Array.isArray(nodes) && nodes.length > 10 && got.first.mainpanel.c.hierarchy.nodes === nodes,
      noPlaces: !("$pieces" in (got.second ?? {})),
      textsLeaveThemOut:
        got.texts.length >= 2 &&
        got.texts.every((t) => /"hierarchy":\{.*"nodes":null/.test(t) && /"\$pieces":\[\{"key":"\d+","at":\["mainpanel","c","hierarchy","nodes"\],"held":true\}\]\}$/.test(t)),
    };
  };
  // Something still settling after the load may change the state in between: ask again, for a bounded time.
  let checked = facts(await fetchTwice());
  for (const deadline = performance.now() + 20000; !Object.values(checked).every(Boolean) && performance.now() < deadline; ) {
    await wait(100);
    checked = facts(await fetchTwice());
  }
  window.removeEventListener("message", seen);
  window.fetch = pageFetch;
  result.heldNodes = checked;
}

// --- the largest folder of the big mailbox: scroll its list to the end, and check the rows never drift ---
const big = RUN.bigFolder;
result.bigFolderOpened = await openFolder(big.pst, big.name);
{
  const container = listContainer();
  const seen = new Map();
  const drift = [];
  const collect = () => {
    const content = messageRows();
    for (const row of content) seen.set(row.getAttribute("message-id"), rowFacts(row));
  };
  collect();
  const pitch = 129;
  for (let i = 0; i < 200 && container.scrollTop + container.clientHeight < container.scrollHeight - 1; i++) {
    container.scrollTop += 300;
    container.dispatchEvent(new Event("scroll"));
    await wait(120);
    collect();
    // The row at the top edge of the list must be the one whose place the scroll offset names.
    const box = container.getBoundingClientRect();
    const atTop = document.elementFromPoint(box.left + 20, box.top + 2)?.closest(".message-row");
    const spacer = document.querySelector(".message-list")?.firstElementChild;
    if (atTop && spacer) {
      const above = Math.round(parseFloat(spacer.style.height) / pitch);
      const index = above + messageRows().indexOf(atTop);
      const expected = Math.floor(container.scrollTop / pitch);
      if (index !== expected) drift.push({ scrollTop: container.scrollTop, index, expected });
    }
  }
  await wait(400);
  collect();
  const rows = messageRows();
  const spacers = document.querySelector(".message-list");
  result.bigFolder = {
    seen: [...seen.values()],
    drift,
    atEnd: container.scrollTop + container.clientHeight >= container.scrollHeight - 1,
    bottomSpacer: spacers?.lastElementChild?.style.height ?? null,
    lastRow: rows.length ? rowFacts(rows[rows.length - 1]) : null,
    lastRowVisible: rows.length > 0 && rows[rows.length - 1].getBoundingClientRect().bottom <= container.getBoundingClientRect().bottom + 1,
    rowHeights: [...new Set(rows.map((r) => r.parentElement.getBoundingClientRect().height))],
  };
  // The local time of each delivery time as this web view writes it, to compare with the rows.
  const times = [...RUN.bigFolderTimes, ...RUN.htmlMessages.map((m) => m.deliveryTime)];
  result.localTimes = Object.fromEntries(times.map((t) => [t, new Date(t).toLocaleString()]));
  result.timeZone = Intl.DateTimeFormat().resolvedOptions().timeZone;
}
step("scrolled");

// --- a message with attachments in the big mailbox; open one through the desktop ---
result.attachmentFolderOpened = await openFolder(big.pst, RUN.attachmentMessage.folder);
result.attachmentMessageOpened = await openMessage(RUN.attachmentMessage.subject);
await until(() => [...document.querySelectorAll(".attachment-chip img")].every((img) => img.complete), 5000);
result.attachmentCard = cardFacts();
{
  // Names may end with the C terminator the mail program stored.
  const chip = [...document.querySelectorAll(".attachment-chip")].find((c) => c.textContent.replace(/\0/g, "").startsWith(RUN.attachmentMessage.open + " "));
  if (chip) {
    press(chip);
    await wait(1500);
  }
  result.attachmentPressed = Boolean(chip);
  result.attachmentErrorBox = text(".attachment-error-box");
}
step("attachment");

// --- HTML and plain bodies, and the version switch ---
result.htmlMessages = [];
for (const sample of RUN.htmlMessages) {
  const opened = (await openFolder(sample.pst, sample.folder)) && (await openMessage(sample.subject));
  await until(() => [...document.querySelectorAll(".attachment-chip img")].every((img) => img.complete), 5000);
  const facts = { ...sample, opened, card: cardFacts() };
  if (opened && document.querySelector(".body-version-button.text")) {
    await pressBodyVersion("text");
    facts.afterText = cardFacts();
    await pressBodyVersion("html");
  }
  result.htmlMessages.push(facts);
}
step("html");
// --- the hostile body: nothing runs, nothing loads, nothing navigates ---
const hostile = RUN.hostile;
result.hostileOpened = (await openFolder(hostile.pst, hostile.folder)) && (await openMessage(hostile.subject));
await wait(1500);
result.hostile = {
  ran: window.__velmorHostile ?? null,
  location: location.href,
  html: document.querySelector(".message-body-html")?.innerHTML ?? null,
  text: text(".message-body-html"),
  elements: [...(document.querySelector(".message-body-html")?.querySelectorAll("*") ?? [])].map((e) => e.tagName.toLowerCase()),
  resources: performance.getEntriesByType("resource").map((e) => e.name).filter((n) => !n.startsWith("velmor://app/")),
  metaInDocument: document.querySelectorAll("meta[http-equiv], base, link[href*='127.0.0.1']").length,
};
// Press the stripped link: it must lead nowhere.
document.querySelector(".message-body-html a")?.click();
await wait(500);
result.hostile.locationAfterLinkClick = location.href;
step("hostile");

// Back to the message with the JPEG for the snapshot, with the side panel closed.
await dispatch({ t: "selectSidepanel", c: { sidepanel: null } });
{
  const first = RUN.htmlMessages.find((m) => m.attachments && m.attachments.length > 0) ?? RUN.htmlMessages[0];
  await openFolder(first.pst, first.folder);
  await openMessage(first.subject);
  await until(() => [...document.querySelectorAll(".attachment-chip img")].every((img) => img.complete), 5000);
  await wait(300);
}
return result;
