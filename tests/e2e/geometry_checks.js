// Evaluated in the page by run_geometry.sh: keeps the window open until it has the size given in WANT (set
// by the run script; null to just wait a moment), so that the outside tool can move and resize it.
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
if (WANT) {
  for (let waited = 0; waited < 30000 && !(window.innerWidth === WANT.width && window.innerHeight === WANT.height); waited += 50)
    await wait(50);
  // The move arrives with the resize; give the window-event hook time to write both.
  await wait(1000);
} else {
  await wait(4000);
}
return { innerWidth: window.innerWidth, innerHeight: window.innerHeight };
