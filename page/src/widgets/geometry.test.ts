import { describe, expect, it } from "vitest";

import { resizedWidth } from "./resize_bar";
import { firstRowToReport } from "./windowed_list";

describe("resizedWidth", () => {
  it.each([
    // pointer x, column left, window inner width, width
    [500, 80, 1200, 420],
    [100, 80, 1200, 200], // dragged far left: never below 200
    [1150, 80, 1200, 920], // leaves 200 px of the window
    [300, 80, 400, 120], // narrow window: the upper bound wins, even below 200
    [300, 80, 250, 0], // window narrower than the column's left plus 200: no negative width
  ])("pointer %d, left %d, window %d gives %d", (pointer, left, inner, width) => {
    expect(resizedWidth(pointer, left, inner)).toBe(width);
  });
});

describe("firstRowToReport", () => {
  it.each([
    // above, top spacer bottom, window inner height, row height, report
    [10, 0, 60, 24, 8], // 10 - 2.5 = 7.5 rounds up
    [1, 0, 60, 24, 0], // never negative
    [100, -2400, 600, 24, 175],
    [20, 48, 480, 24, 0],
  ])("above %d, spacer bottom %d, inner height %d, rows of %d px report %d", (above, bottom, inner, row, report) => {
    expect(firstRowToReport(above, bottom, inner, row)).toBe(report);
  });
});
