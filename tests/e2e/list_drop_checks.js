// The page part of run_list_e2e.sh's first run, at 800 x 560 with the sources panel open: the Enron
// mailbox's "Personal" folder scrolled to its end, files dropped on the window from outside (the run script
// drops them once the page switched to English), then the rows that show; then the layout of a card with
// many attachment chips beside the open side panel.
await until(() => document.querySelector(".web-page-frame"), 20000);
await dispatch({ t: "closePopUp" });
// The sources panel, open at the start; its button is pressed only when it is not.
const sourcesButton = document.querySelector(".sidepanel-selector-button");
if (!(await until(() => document.querySelector(".sources-panel"), 3000))) sourcesButton?.click();
if (!(await until(() => document.querySelector(".sources-panel"), 10000))) fail("the sources panel did not open");
await dispatch({ t: "loadPstFilesFromDragAndDrop", c: { filePaths: [RUN.enron] } });
if (!(await until(() => document.querySelectorAll(".hierarchy-pst-row").length === 1, 60000))) fail("the Enron mailbox did not load");
const personal = hierarchyRows().find((r) => r.name.replace(/\0/g, "") === "Personal");
if (!personal || !(await openFolder(personal.row))) fail("the Personal folder did not open");

// To the end of the list.
const before = await jump("end");
const atEnd = () => listContainer().scrollTop + listContainer().clientHeight >= listContainer().scrollHeight - 1;
result.beforeDrop = { ...before, atEnd: atEnd(), rows: rowsInView().map((r) => r.getAttribute("message-id")) };
if (!before.shown || !atEnd()) fail("the list did not show its end");

// Ready for the drop: the language file turns to English.
await dispatch({ t: "changeLanguage", c: { language: { t: "en" } } });
const pstCount = 1 + RUN.dropped.length;
result.dropArrived = await until(() => document.querySelectorAll(".hierarchy-pst-row").length === pstCount, 90000);
if (!result.dropArrived) fail("the dropped files did not load");
// The rebuild reset the list (window 0, first message selected): the list must show it without a scroll.
const rebuilt = await settled((c) => c.selectedFolder.content.t === "success" && c.selectedFolder.content.c.itemsAbove === 0 && c.selectedMessage.content.t !== "loading");
const shownAfter = await until(() => rowsInView().length > 0 && document.querySelector(".message-row.selected"), 10000);
const selected = document.querySelector(".message-row.selected");
result.afterDrop = {
  rebuilt,
  shown: shownAfter,
  rows: rowsInView().map((r) => r.getAttribute("message-id")),
  selectedInView: Boolean(selected) && rowsInView().includes(selected),
  scrollTop: Math.round(listContainer().scrollTop),
};
if (!shownAfter) fail("after the drop the list shows no rows");
if (!result.afterDrop.selectedInView) fail("after the drop the selected row is not in view");

// The card with the most attachments, beside the open sources panel.
// Names as read may keep a C terminator the mail program stored.
const folder = hierarchyRows().find((r) => r.pst === RUN.enronName && r.name.replace(/\0/g, "") === RUN.attachments.folder);
if (!folder || !(await openFolder(folder.row))) fail("the attachments' folder did not open");
let message = null;
for (let i = 0; i < 400 && !message; i++) {
  message = [...document.querySelectorAll(".message-row")].find((r) => r.querySelectorAll(".message-row-line")[1]?.textContent.replace(/\0/g, "") === RUN.attachments.subject);
  if (!message) {
    listContainer().scrollTop += 300;
    await wait(60);
  }
}
if (!message) fail("the message with attachments is not in its folder's list");
else {
  const id = message.getAttribute("message-id").slice(3);
  press(message);
  await settled((c) => c.selectedMessage.content.t === "success" && c.selectedMessage.content.c.uuid === id);
  await until(() => document.querySelectorAll(".attachment-chip").length === RUN.attachments.count, 10000);
}
await until(() => [...document.querySelectorAll(".attachment-chip img")].every((img) => img.complete), 5000);

const width = (selector) => Math.round(document.querySelector(selector)?.getBoundingClientRect().width ?? -1);
const cardBody = document.querySelector(".message-card-body");
const lineHeight = parseFloat(getComputedStyle(document.querySelector(".attachment-chip") ?? document.body).lineHeight);
result.layout = {
  window: [window.innerWidth, window.innerHeight],
  sidepanel: width(".sidepanel-column"),
  hierarchy: width(".inbox-hierarchy-column"),
  folder: width(".inbox-folder-column"),
  card: width(".inbox-message-column"),
  cardRight: Math.round(box(cardBody ?? document.body).right),
  chips: [...document.querySelectorAll(".attachment-chip")].map((chip) => {
    const name = chip.querySelector(".attachment-chip-name");
    return {
      text: chip.textContent.replace(/\0/g, ""),
      height: Math.round(box(chip).height),
      right: Math.round(box(chip).right),
      ellipsis: name.scrollWidth > name.clientWidth,
      sizeWidth: Math.round(box(chip.querySelector(".attachment-chip-size")).width),
    };
  }),
  lineHeight,
  // Folder rows in the narrow column: no name is cut, and every count badge lies within what the column
  // scrolls to (its content, as wide as the widest row).
  folders: hierarchyRows().map((r) => {
    const name = r.row.querySelector(".hierarchy-folder-name");
    const badges = [...r.row.querySelectorAll(".count-badge")];
    const column = document.querySelector(".inbox-hierarchy-column");
    const reach = box(column).left - column.scrollLeft + column.scrollWidth;
    return {
      name: r.name,
      cut: name.scrollWidth > name.clientWidth || (name.textContent !== "" && box(name).width < 1),
      badgesInside: badges.every((b) => box(b).right <= reach + 1),
    };
  }),
  sources: sourceNameLines(),
};
return result;
