// The page part of bench/add_remove_window.sh, put after tests/e2e/list_common.js and `const RUN = {...}`:
// waits a quiet moment, adds RUN.file, waits until its folders are drawn and a moment more, removes it, waits
// until the home page is back and a moment more. Each phase's wall-clock time (Date.now(), the clock the
// script's memory samples use) goes into the result.
await until(() => document.querySelector(".web-page-frame"), 20000);
await dispatch({ t: "closePopUp" });
await dispatch({ t: "changeLanguage", c: { language: { t: "en" } } });
await wait(RUN.settleMs);
result.addAt = Date.now();
await dispatch({ t: "loadPstFilesFromDragAndDrop", c: { filePaths: [RUN.file] } });
if (!(await until(() => document.querySelectorAll(".hierarchy-pst-row").length === 1, 300000))) fail("the file did not load");
result.loadedAt = Date.now();
await wait(RUN.settleMs);
result.removeAt = Date.now();
await dispatch({ t: "removePstFile", c: { path: RUN.file } });
if (!(await until(() => document.querySelectorAll(".hierarchy-pst-row").length === 0 && !document.querySelector(".inbox-hierarchy-content"), 60000))) fail("the file was not removed");
result.removedAt = Date.now();
await wait(RUN.settleMs);
result.endAt = Date.now();
return result;
