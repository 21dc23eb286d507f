// The page part of run_list_e2e.sh's third run: the made-up mailbox's largest folder is opened; the run script
// then presses a message row with the mouse and End, Home, End on the keyboard from outside (x_window_tool), one
// key after each move of the list. The page says when the run script may go on by switching the language, which
// the script reads from the settings file: English when ready for the click, French once the click's selection
// has settled, then English, French, English as the list reaches its end, its top and its end again. Every wait
// is bounded; a key that moves nothing ends the run with a failure.
await until(() => document.querySelector(".web-page-frame"), 20000);
await dispatch({ t: "closePopUp" });
await dispatch({ t: "loadPstFilesFromDragAndDrop", c: { filePaths: [RUN.file] } });
if (!(await until(() => document.querySelectorAll(".hierarchy-pst-row").length === 1, 120000))) fail("the file did not load");
const counted = hierarchyRows().map((r) => ({ ...r, count: Math.max(0, ...[...r.row.querySelectorAll(".count-badge.green")].map((b) => Number(b.textContent))) }));
const largest = counted.sort((a, b) => b.count - a.count)[0];
if (!largest || largest.count < 10000) fail("no folder of 10,000 messages");
else if (!(await openFolder(largest.row))) fail("the large folder did not open");

// What lies where the run script clicks: a message row of the list.
const target = document.elementFromPoint(RUN.click[0], RUN.click[1]);
result.clickTarget = target?.closest(".message-row") ? "message row" : (target?.className ?? null);
result.listBox = ((b) => [b.left, b.top, b.right, b.bottom].map(Math.round))(listContainer().getBoundingClientRect());
if (result.clickTarget !== "message row") fail(`no message row at ${RUN.click.join(", ")}: ${result.clickTarget}`);

const list = listContainer();
const atEnd = () => list.scrollTop > 0 && list.scrollTop + list.clientHeight >= list.scrollHeight - 2;
const atTop = () => list.scrollTop === 0;
// Waits until the list shows rows where `where` says; passes each new scroll top on as a scroll event, since a
// web view with nothing to draw under Xvfb may hold the event back for seconds.
async function reached(where) {
  let last = list.scrollTop;
  return until(() => {
    if (list.scrollTop !== last) {
      last = list.scrollTop;
      list.dispatchEvent(new Event("scroll"));
    }
    return (where === "end" ? atEnd() : atTop()) && rowsInView().length > 0;
  }, 30000);
}
const focusName = () => {
  const e = document.activeElement;
  if (!e || e === document.body) return "body";
  if (e === list) return "list";
  return e.closest(".message-row") ? "message row" : e.className;
};

result.keys = [];
if (result.failures.length === 0) {
  await dispatch({ t: "changeLanguage", c: { language: { t: "en" } } });
  // The click selects the row under it; the keys come once that selection has settled.
  result.clicked = await until(() => target.closest(".message-row").classList.contains("selected"), 30000);
  result.focusAfterClick = focusName();
  if (!result.clicked) fail("the click selected no message");
  else await settled((c) => c.selectedMessage.content.t !== "loading");
  await dispatch({ t: "changeLanguage", c: { language: { t: "fr" } } });
}
if (result.failures.length === 0) {
  for (const [key, where, signal] of [["End", "end", "en"], ["Home", "top", "fr"], ["End", "end", "en"]]) {
    const moved = await reached(where);
    result.keys.push({ key, moved, scrollTop: Math.round(list.scrollTop), focus: focusName() });
    if (!moved) {
      fail(`${key} (press ${result.keys.length}) did not move the list to its ${where}; the focus is on ${focusName()}`);
      break;
    }
    await dispatch({ t: "changeLanguage", c: { language: { t: signal } } });
  }
}
return result;
