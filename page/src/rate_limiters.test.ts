import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { coalesce, debounce, throttle } from "./rate_limiters";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_700_000_000_000);
});
afterEach(() => vi.useRealTimers());

describe("coalesce", () => {
  it("turns a burst into one call 33 ms after its first event, and re-arms after the timer fired", () => {
    const fn = vi.fn();
    const refetch = coalesce(fn, 33);
    for (let i = 0; i < 10; i++) {
      refetch(i);
      vi.advanceTimersByTime(3);
    }
    expect(fn).not.toHaveBeenCalled();
    vi.advanceTimersByTime(3); // 33 ms after the first event
    expect(fn).toHaveBeenCalledTimes(1);
    expect(fn).toHaveBeenLastCalledWith(9);
    vi.advanceTimersByTime(4);
    refetch("late"); // 40 ms after the first event
    vi.advanceTimersByTime(33);
    expect(fn).toHaveBeenCalledTimes(2);
    expect(fn).toHaveBeenLastCalledWith("late");
  });
});

describe("throttle", () => {
  it("reports a fast scroll about every 100 ms and always delivers the last position", () => {
    const fn = vi.fn();
    const report = throttle(fn, 100);
    for (let t = 0; t <= 1000; t += 10) {
      report(t);
      vi.advanceTimersByTime(10);
    }
    vi.advanceTimersByTime(200);
    expect(fn.mock.calls.length).toBeGreaterThanOrEqual(9);
    expect(fn.mock.calls.length).toBeLessThanOrEqual(12);
    expect(fn).toHaveBeenLastCalledWith(1000);
  });

  it("delivers a call that comes long after the last run at once", () => {
    const fn = vi.fn();
    const report = throttle(fn, 100);
    report("first");
    vi.advanceTimersByTime(0);
    expect(fn).toHaveBeenCalledWith("first");
    vi.advanceTimersByTime(500);
    report("second");
    vi.advanceTimersByTime(0);
    expect(fn).toHaveBeenLastCalledWith("second");
  });
});

describe("debounce", () => {
  it("runs once, after the last call of a run, with its argument", () => {
    const fn = vi.fn();
    const send = debounce(fn, 300);
    send("a");
    vi.advanceTimersByTime(200);
    send("b");
    vi.advanceTimersByTime(299);
    expect(fn).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(fn).toHaveBeenCalledTimes(1);
    expect(fn).toHaveBeenCalledWith("b");
  });
});
