import { describe, expect, it } from "vitest";

import { progressBarPercent, shownPercentage } from "./compactor_logic";

describe("compactor progress", () => {
  it.each([
    // done, total, shown, bar %
    [1, 3, "33.33", 33.333],
    [2, 3, "66.67", 66.667],
    [0, 0, "0", 0],
    [3, 3, "100", 100],
    [0, 5, "0", 0],
    [1, 8, "12.5", 12.5],
    [1, 200000, "0", 0.0005],
    [5, 0, "0", 0], // nothing to do yet reports nothing done
    [4, 3, "133.33", 100], // the bar never overflows
  ])("%d of %d shows %s with a bar of %d %%", (done, total, shown, bar) => {
    expect(shownPercentage(done, total)).toBe(shown);
    expect(progressBarPercent(done, total)).toBeCloseTo(bar, 3);
  });
});
