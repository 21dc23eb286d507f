// The page part of bench/inbox_visit_window.sh, put after tests/e2e/list_common.js and `const RUN = {...}`:
// adds RUN.file, then clicks its Inbox and its Sent Items in turn, three times each, and times each click
// until the folder's rows are drawn (polled once per frame, bounded).
await until(() => document.querySelector(".web-page-frame"), 20000);
await dispatch({ t: "closePopUp" });
await dispatch({ t: "changeLanguage", c: { language: { t: "en" } } });
const added = performance.now();
await dispatch({ t: "loadPstFilesFromDragAndDrop", c: { filePaths: [RUN.file] } });
if (!(await until(() => document.querySelectorAll(".hierarchy-pst-row").length === 1, 300000))) fail("the file did not load");
result.loadMs = Math.round(performance.now() - added);
const folders = hierarchyRows().map((r) => ({ ...r, count: Math.max(0, ...[...r.row.querySelectorAll(".count-badge.green")].map((b) => Number(b.textContent))) }));
const inbox = folders.find((r) => r.name === "Inbox");
const sent = folders.find((r) => r.name === "Sent Items");
if (!inbox || !sent) fail("no Inbox or Sent Items");
result.inboxMessages = inbox?.count ?? 0;
const firstRowText = () => rowsInView()[0]?.textContent ?? "";
async function visit(folder) {
  const before = firstRowText();
  const start = performance.now();
  press(folder.row);
  const shown = await new Promise((resolve) => {
    const tick = () => {
      if (folder.row.classList.contains("selected") && rowsInView().length > 0 && firstRowText() !== before) resolve(true);
      else if (performance.now() - start > 30000) resolve(false);
      else requestAnimationFrame(tick);
    };
    tick();
  });
  const ms = Math.round(performance.now() - start);
  if (!shown) fail(`${folder.name}: no rows within 30 s`);
  await settled((c) => c.selectedMessage.content.t !== "loading", 30000);  // the card, before the next click
  return ms;
}
result.inboxMs = [];
result.sentMs = [];
for (let i = 0; i < 3 && inbox && sent; i++) {
  result.inboxMs.push(await visit(inbox));
  result.sentMs.push(await visit(sent));
}
return result;
