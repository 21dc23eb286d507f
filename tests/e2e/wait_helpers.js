// Bounded waits for the page scripts of the real-window runs; each run script puts this file in front of its
// page script. Every wait polls its condition and gives up at a deadline: nothing sleeps for a fixed time to
// let something settle, so a slow machine only makes a run slower.
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Polls `predicate` (which may return a promise) every 50 ms until it holds or `ms` milliseconds have passed;
// answers whether it held.
const until = async (predicate, ms) => {
  const deadline = performance.now() + ms;
  for (;;) {
    if (await predicate()) return true;
    if (performance.now() >= deadline) return Boolean(await predicate());
    await wait(50);
  }
};
// Resolves once the page has painted twice more (what is in the DOM now is on the screen).
const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));
