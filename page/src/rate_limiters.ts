// The three rate limiters of the page. Each returns a function of one argument that calls `fn` later.

type Timer = ReturnType<typeof setTimeout>;

// Runs `fn` once, `ms` after the last of a run of calls, with that last call's argument.
export function debounce<T>(fn: (arg: T) => void, ms: number): (arg: T) => void {
  let timer: Timer | null = null;
  return (arg: T) => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      fn(arg);
    }, ms);
  };
}

// Runs at least `ms` apart, each run with the newest argument; the last call of a run is always delivered.
export function throttle<T>(fn: (arg: T) => void, ms: number): (arg: T) => void {
  let timer: Timer | null = null;
  let lastRun = 0;
  return (arg: T) => {
    if (timer !== null) clearTimeout(timer);
    const wait = Math.max(0, ms - (Date.now() - lastRun));
    timer = setTimeout(() => {
      timer = null;
      lastRun = Date.now();
      fn(arg);
    }, wait);
  };
}

// The first call of a burst arms a timer of `ms`; calls while it is armed only replace the argument; when it
// fires, `fn` runs once with the newest argument.
export function coalesce<T>(fn: (arg: T) => void, ms: number): (arg: T) => void {
  let pending: { arg: T } | null = null;
  return (arg: T) => {
    if (pending !== null) {
      pending.arg = arg;
      return;
    }
    pending = { arg };
    setTimeout(() => {
      const { arg: last } = pending!;
      pending = null;
      fn(last);
    }, ms);
  };
}
