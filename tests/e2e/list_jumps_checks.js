// The page part of run_list_e2e.sh's second run: a made-up mailbox whose Inbox holds 10,000 messages or more;
// the list jumps to its end and back to its start twenty times each, as End and Home do, and must show rows
// after every jump.
await until(() => document.querySelector(".web-page-frame"), 20000);
await dispatch({ t: "closePopUp" });
await dispatch({ t: "changeLanguage", c: { language: { t: "en" } } });
await dispatch({ t: "loadPstFilesFromDragAndDrop", c: { filePaths: [RUN.file] } });
if (!(await until(() => document.querySelectorAll(".hierarchy-pst-row").length === 1, 120000))) fail("the file did not load");
const counted = hierarchyRows().map((r) => ({ ...r, count: Math.max(0, ...[...r.row.querySelectorAll(".count-badge.green")].map((b) => Number(b.textContent))) }));
const largest = counted.sort((a, b) => b.count - a.count)[0];
result.folder = { name: largest?.name ?? null, count: largest?.count ?? 0 };
if (!largest || largest.count < 10000) fail(`no folder of 10,000 messages (largest: ${JSON.stringify(result.folder)})`);
else if (!(await openFolder(largest.row))) fail("the large folder did not open");

result.jumps = [];
for (let i = 0; i < 20; i++) {
  for (const where of ["end", "home"]) {
    const j = await jump(where);
    result.jumps.push(j);
    if (!j.shown) fail(`jump ${i + 1} to the ${where}: no rows`);
    if (j.sawEmpty) fail(`jump ${i + 1} to the ${where}: the folder showed as empty`);
  }
}
// The back end's window stays inside the list.
const state = await getState();
const c = state.mainpanel.c.selectedFolder.content.c;
result.finalWindow = { itemsAbove: c.itemsAbove, rows: c.messages.length, itemsBelow: c.itemsBelow };
result.sources = sourceNameLines();
// The screenshot shows the end of the list.
await jump("end");
return result;
