// Evaluated in the page by run_timeline_e2e.sh (the body of an async function, after `const RUN = {file,
// language, stage}`). Opens the sample, shows the timeline view in the chosen language and reports what it
// draws: the range card, the statistics rows, the overview's years, the totals of every group and the line
// heights of the headings. The stage
// "calendar" then scrolls the view to its first calendar year, so that the window's snapshot shows it. Every
// wait is a bounded poll.
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (predicate, ms) => {
  for (let waited = 0; waited < ms && !predicate(); waited += 50) await wait(50);
  return Boolean(predicate());
};
const dispatch = (action) => window.__VELMOR__.invoke("dispatch_web_page_action", { action });
const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => Array.from(document.querySelectorAll(selector));
const result = {};

await until(() => $(".web-page-frame"), 20000);
await dispatch({ t: "closePopUp" });
await dispatch({ t: "changeLanguage", c: { language: { t: RUN.language } } });
await dispatch({ t: "selectSidepanel", c: { sidepanel: { t: "views" } } });
await dispatch({ t: "loadPstFilesFromDragAndDrop", c: { filePaths: [RUN.file] } });
result.opened = await until(() => $(".inbox-view"), 60000);
await dispatch({ t: "selectView", c: { view: { t: "timeline" } } });
result.shown = await until(() => $(".timeline-view") && $$("[data-testid=calendar-year]").length > 0, 30000);
const state = await window.__VELMOR__.invoke("get_web_page_state");
const timeline = state.mainpanel.c;
const sum = (list) => list.reduce((a, b) => a + b, 0);
result.range = $$("[data-testid=range-card] > div").map((d) => d.textContent);
result.statisticsRows = $$("[data-testid=statistics-row]").length;
result.titles = $$(".timeline-title").map((t) => t.textContent);
result.years = timeline.years.map((y) => y.year);
result.overviewYears = timeline.overviewOfYears.map((y) => y.year);
result.calendarYears = timeline.calendar.map((y) => y.year);
result.totals = {
  years: sum(timeline.years.map((y) => y.count)),
  months: sum(timeline.months),
  weekdays: sum(timeline.weekdays),
  hours: sum(timeline.morning) + sum(timeline.afternoon),
  overview: sum(timeline.overviewOfYears.flatMap((y) => y.months)),
  calendar: sum(timeline.calendar.flatMap((y) => y.months.flatMap((m) => m.days.map((d) => d.count)))),
};
result.lazyBlocks = $$("[data-testid=lazy-block]").length;
result.renderedYears = $$("[data-testid=calendar-year]").length;
if (RUN.stage === "calendar") {
  const view = $(".timeline-view");
  const first = $("[data-testid=lazy-block]");
  view.scrollTop = first.offsetTop - view.offsetTop;
  view.dispatchEvent(new Event("scroll"));
  result.scrolled = await until(() => Math.abs(first.getBoundingClientRect().top - view.getBoundingClientRect().top) < 5, 5000);
  await wait(300);
  result.monthNames = $$(".timeline-month-name").slice(0, 12).map((m) => m.textContent);
}
// The text size of the section titles and the year heading and the height of their lines, in px.
result.headings = [".timeline-title", ".timeline-year-heading"].map((selector) => {
  const style = getComputedStyle($(selector));
  return { selector, fontSize: parseFloat(style.fontSize), lineHeight: parseFloat(style.lineHeight) };
});
await wait(300);  // lets the last frame paint before the program takes its snapshot
return result;
