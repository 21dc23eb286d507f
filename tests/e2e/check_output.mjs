// Checks what the program printed in the end-to-end run: node check_output.mjs <stdout.log> <snapshot.png>
import { readFileSync, statSync } from "node:fs";

const [stdoutPath, snapshotPath] = process.argv.slice(2);
const out = readFileSync(stdoutPath, "utf8");
const failures = [];
const check = (ok, what) => {
  if (!ok) failures.push(what);
};
const line = (prefix) => {
  const found = out.split("\n").find((l) => l.startsWith(prefix + " "));
  return found === undefined ? null : found.slice(prefix.length + 1);
};

const resultText = line("E2E-RESULT");
check(resultText !== null, "the page script gave a result");
const result = resultText ? JSON.parse(resultText) : {};
const ipcText = line("E2E-IPC");
const ipc = ipcText ? JSON.parse(ipcText) : { sealed: {}, refused: -1 };

check(line("E2E-TITLE") === "Velmor v1.0.5", "window title is Velmor v1.0.5");
check(result.framed === true, "the frame and the disclaimer are rendered");
check(["Bienvenue dans Velmor !", "Welcome to Velmor!"].includes(result.disclaimerTitle), "disclaimer title");
check(result.home === "Velmor\u00a0v1.0.5", "home panel reads Velmor, a no-break space and v1.0.5");
for (const [name, outcome] of Object.entries(result.refusedCalls ?? {}))
  check(outcome === "pending", `${name} is refused and never settles (got ${outcome})`);
for (const name of ["plugin:event|emit", "Get_web_page_state", "plugin:dialog|open"])
  check(!(name in ipc.sealed), `${name} never reaches the native side`);
check(ipc.sealed["plugin:event|unlisten"] >= 1, "unlisten reaches the native side");
check(ipc.refused === 2, `the native side refuses the two direct posts (refused ${ipc.refused})`);
check(
  JSON.stringify(result.directPosts) === JSON.stringify(["error Unauthorized IPC", "error Unauthorized IPC"]),
  "direct posts get an error and nothing else",
);
check(result.disclaimerStillShown === true, "no refused call changed the state");
check(result.statePopUp && result.statePopUp.t === "disclaimer", "get_web_page_state answers through the bridge");
check(result.locationAfterNavigations === "velmor://app/index.html", "navigations away are refused");
check(ipc.refusedNavigations >= 2, "the guard refused the navigations");
check(result.disclaimerClosed === true, "closing the disclaimer goes through dispatch, refresh and refetch");
check(result.homeAfterClose === "Velmor\u00a0v1.0.5", "home panel after closing");
check(result.fontLoaded === true, "the embedded Raleway font is loaded");
check(/ INFO velmor: function="get_web_page_state" status="starting"/.test(out), "get_web_page_state start is logged");
check(
  / INFO velmor: function="dispatch_web_page_action" status="ending" action="ClosePopUp" duration="[0-9]+\.[0-9]{2}(s|ms|µs|ns)"/.test(out),
  "dispatch_web_page_action end is logged with its action and duration",
);
// The sample is always loaded: a run that loaded nothing fails here.
check(result.sample?.source?.status?.t === "loaded", `the sample PST loads (got ${JSON.stringify(result.sample)})`);
check(result.sample?.mainpanel === "inbox", "the main panel shows the inbox once the PST is loaded");
check(result.sampleShown === true, "the page shows the loaded file's name");
check(
  result.whileDialog?.dispatch === "pending" && result.whileDialog?.pageState === "answered",
  `the page state answers while a file dialog holds a dispatch (got ${JSON.stringify(result.whileDialog)})`,
);
check(statSync(snapshotPath, { throwIfNoEntry: false })?.size > 0, "a screenshot was written");

if (failures.length > 0) {
  console.log("end-to-end checks failed:\n  " + failures.join("\n  "));
  process.exit(1);
}
console.log("end-to-end checks passed");
