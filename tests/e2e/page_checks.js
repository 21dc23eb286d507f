// Evaluated in the page by the program when VELMOR_E2E_SCRIPT names this file (the body of an async function).
// Its result is printed by the program as "E2E-RESULT <json>" and checked by check_output.mjs. run_e2e.sh puts
// `const SAMPLE_PST = "<path>";` and wait_helpers.js in front of it.
const result = {};

result.framed = await until(() => document.querySelector(".web-page-frame") && document.querySelector(".disclaimer"), 20000);
result.disclaimerTitle = document.querySelector(".disclaimer-title")?.textContent ?? null;
result.home = document.querySelector(".home-panel")?.textContent ?? null;

// Calls outside the isolation page's list: refused there, never answered.
result.refusedCalls = {};
for (const [name, args] of [
  ["plugin:event|emit", { event: "web_page_state_has_changed" }],
  ["Get_web_page_state", {}],
  ["plugin:dialog|open", {}],
]) {
  result.refusedCalls[name] = "pending";
  window.__VELMOR__.invoke(name, args).then(
    () => (result.refusedCalls[name] = "resolved"),
    () => (result.refusedCalls[name] = "rejected"),
  );
}

// Posting to the message handler directly, unsealed or with a made-up seal, gets nothing done.
result.directPosts = [];
for (const message of [
  { cmd: "dispatch_web_page_action", args: '{"action":{"t":"closePopUp"}}' },
  { cmd: "dispatch_web_page_action", args: '{"action":{"t":"closePopUp"}}', nonce: "00", seal: btoa("x".repeat(32)) },
]) {
  try {
    const answer = await window.webkit.messageHandlers.velmor.postMessage(message);
    result.directPosts.push("answered " + answer);
  } catch (error) {
    result.directPosts.push("error " + (error && error.message));
  }
}

// Listening and unlistening pass the isolation page.
const stop = await window.__VELMOR__.listen("velmor-e2e-probe", () => {});
await stop();

// An admitted call still works.
const state = await window.__VELMOR__.invoke("get_web_page_state", {});
result.statePopUp = state && state.popUp;
await wait(300);
result.disclaimerStillShown = Boolean(document.querySelector(".disclaimer"));

// Navigating away from the application is refused.
for (const url of ["https://example.com/", "file:///etc/hostname", "velmor-isolation://localhost/index.html#x"]) {
  try {
    location.href = url;
  } catch (error) {}
  await wait(300);
}
result.locationAfterNavigations = location.href;

// The page's own action closes the disclaimer: dispatch, refresh event, refetch, render.
document.querySelector(".disclaimer-button")?.click();
result.disclaimerClosed = await until(() => !document.querySelector(".disclaimer"), 10000);
result.homeAfterClose = document.querySelector(".home-panel")?.textContent ?? null;
result.fontLoaded = document.fonts.check('16px "Raleway Variable"');

// A real PST file, added as a drop would add it: the whole road through dispatch, loading, server events, the
// refresh event and the refetch ends in the page.
{
  await window.__VELMOR__.invoke("dispatch_web_page_action", {
    action: { t: "loadPstFilesFromDragAndDrop", c: { filePaths: [SAMPLE_PST] } },
  });
  let loaded = null;
  for (let waited = 0; waited < 30000 && loaded === null; waited += 200) {
    const now = await window.__VELMOR__.invoke("get_web_page_state", {});
    const sources = now?.sidepanel?.content?.c?.sources ?? [];
    if (sources.length > 0 && sources[0].status.t !== "loading") loaded = { source: sources[0], mainpanel: now.mainpanel.t };
    else await wait(200);
  }
  result.sample = loaded;
  const name = SAMPLE_PST.split("/").pop();
  result.sampleShown = await until(() => document.body.innerText.includes(name), 5000);
  await wait(500);
}
// While the file dialog holds one dispatch, the page state still comes at once from another worker.
let dialogDispatch = "pending";
window.__VELMOR__
  .invoke("dispatch_web_page_action", { action: { t: "loadPstFilesFromFileExplorer" } })
  .then(() => (dialogDispatch = "answered"));
await wait(1500);
const whileDialog = await Promise.race([
  window.__VELMOR__.invoke("get_web_page_state", {}).then(() => "answered"),
  wait(5000).then(() => "timed out"),
]);
result.whileDialog = { dispatch: dialogDispatch, pageState: whileDialog };
return result;
