// Evaluated in the page by run_geometry.sh, after `const WANT = ...;` and wait_helpers.js.
// First run (WANT is the place the outside tool moves the window to): returns once the window is there, as the
// page sees it: its size, and its position as the window reports it. The window-event hook saves both from the
// same configure event that tells the window where it is, before the web view gets its new size, so the
// settings file is written by then (run_geometry.sh checks it).
// Second run (WANT is null): keeps the window open until the outside tool has read its place and closed it
// (bounded; the tool's status and the place it printed are what is checked).
if (WANT) {
  const there = () =>
    window.innerWidth === WANT.width && window.innerHeight === WANT.height && window.screenX === WANT.x && window.screenY === WANT.y;
  await until(there, 60000);
  // For the screenshot: the page drawn at its new size.
  await until(() => document.querySelector(".web-page-frame"), 20000);
  await painted();
} else {
  await until(() => false, 60000);
}
return { innerWidth: window.innerWidth, innerHeight: window.innerHeight, screenX: window.screenX, screenY: window.screenY };
