// The page part of bench/timeline_idle_cpu.sh, put after tests/e2e/list_common.js and `const RUN = {file,
// stage, holdMs, view}`: adds RUN.file, shows the timeline (scrolled 400 px into its first calendar year for the
// stage "calendar"; the inbox for the view "inbox"), signals the run script by turning the language to English,
// then does nothing for RUN.holdMs while the script measures.
const $ = (selector) => document.querySelector(selector);
await until(() => $(".web-page-frame"), 20000);
await dispatch({ t: "closePopUp" });
await dispatch({ t: "selectSidepanel", c: { sidepanel: { t: "views" } } });
await dispatch({ t: "loadPstFilesFromDragAndDrop", c: { filePaths: [RUN.file] } });
result.opened = await until(() => $(".inbox-view"), 300000);
if (RUN.view === "timeline") {
  await dispatch({ t: "selectView", c: { view: { t: "timeline" } } });
  result.shown = await until(() => $(".timeline-view") && document.querySelectorAll("[data-testid=lazy-block]").length > 0, 60000);
  result.years = document.querySelectorAll("[data-testid=lazy-block]").length;
}
if (RUN.view === "timeline" && RUN.stage === "calendar") {
  const view = $(".timeline-view");
  const first = $("[data-testid=lazy-block]");
  view.scrollTop = first.offsetTop - view.offsetTop + 400;
  view.dispatchEvent(new Event("scroll"));
  result.scrolled = await until(() => Math.abs(first.getBoundingClientRect().top + 400 - view.getBoundingClientRect().top) < 5, 5000);
}
await dispatch({ t: "changeLanguage", c: { language: { t: "en" } } });
await wait(RUN.holdMs);
result.renderedYears = document.querySelectorAll("[data-testid=calendar-year]").length;
return result;
