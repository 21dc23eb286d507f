// Evaluated in the page by run_compactor_e2e.sh (the body of an async function, after
// `const RUN = {file, stage}`). As a user would: loads the sample, marks the open message red, opens the PST
// compressor from the Exporters panel, answers "Yes" to removing the red messages and picks the sample; the
// save dialog that follows is answered from outside (x_window_tool). It then follows the pop-up until the
// stage is reached: "progress" stops while the copy runs, a fifth of it done or more; "success" waits for the
// end screen. It reports what it saw at each step. Every wait is a bounded poll.
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (predicate, ms) => {
  for (let waited = 0; waited < ms && !predicate(); waited += 20) await wait(20);
  return Boolean(predicate());
};
const dispatch = (action) => window.__VELMOR__.invoke("dispatch_web_page_action", { action });
const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => Array.from(document.querySelectorAll(selector));
const result = { stage: RUN.stage, seen: [], percentages: [] };

// --- start: the disclaimer closed, English, the side panel closed, the sample loaded ---
await until(() => $(".web-page-frame"), 20000);
await dispatch({ t: "closePopUp" });
await dispatch({ t: "changeLanguage", c: { language: { t: "en" } } });
await dispatch({ t: "selectSidepanel", c: { sidepanel: null } });
await dispatch({ t: "loadPstFilesFromDragAndDrop", c: { filePaths: [RUN.file] } });
result.opened = await until(() => $(".message-card") && $(".message-row.selected"), 60000);

// --- the open message marked red ---
result.redSubject = $(".message-card .message-subject")?.textContent ?? null;
$(".color-bar-button.red")?.click();
result.markedRed = await until(() => $(".message-card")?.classList.contains("red"), 10000);

// --- the compressor, from the Exporters panel ---
await dispatch({ t: "selectSidepanel", c: { sidepanel: { t: "exporters" } } });
await until(() => $(".exporters-panel .panel-choice"), 10000);
$(".exporters-panel .panel-choice")?.click();
result.popUpOpened = await until(() => $(".compactor[data-state=initial]"), 10000);
$(".compactor-button[data-delete-red=true]")?.click();
result.deleteRedChosen = await until(() => $(".compactor-button[data-delete-red=true]")?.classList.contains("selected"), 10000);
const name = RUN.file.split("/").pop();
const pstButton = $$(".compactor-psts .compactor-button").find((b) => b.textContent === name);
result.pstListed = Boolean(pstButton);
pstButton?.click();  // the back end shows its save dialog now; the run script answers it

// --- follow the pop-up: each new screen, and the percentages shown while loading ---
const shown = () => {
  const popUp = $(".compactor");
  const state = popUp?.getAttribute("data-state") ?? "closed";
  const percentage = state === "loading" ? $$(".compactor-percentage-cell").map((c) => c.textContent).join("") : null;
  return { state, percentage };
};
const record = () => {
  const now = shown();
  if (result.seen[result.seen.length - 1] !== now.state) result.seen.push(now.state);
  const percentages = result.percentages;
  if (now.percentage !== null && percentages[percentages.length - 1] !== now.percentage && percentages.length < 200) {
    percentages.push(now.percentage);
  }
  return now;
};
const reached = () => {
  const now = record();
  // A fifth of the copy done, and the percentage seen moving on the way there.
  if (RUN.stage === "progress") {
    return now.state === "loading" && Number(now.percentage) >= 20 && Number(now.percentage) < 100 && result.percentages.length >= 2;
  }
  return now.state === "success" || now.state === "error";
};
result.reached = await until(reached, 150000);
const end = shown();
result.end = end.state;
result.closeIcon = Boolean($(".compactor-close"));
result.subtitle = $(".compactor-subtitle")?.textContent ?? null;
result.error = $(".compactor-error")?.textContent ?? null;
result.endButton = $(".compactor-end-row .compactor-button")?.textContent ?? null;
result.barWidth = $(".compactor-bar-filled")?.style.width ?? null;
return result;
