// The widest row of the hierarchy column, found from estimates with a bounded number of exact measures, over a
// drawn measure that shapes like a real font: kerning makes "AV" narrower and "TT" wider than their letters
// alone, a mark alone is drawn on a dotted circle but takes nothing after its letter, an emoji sequence joined
// by ZWJ is one picture, and joined Arabic letters are narrower than their isolated forms.
import { describe, expect, it } from "vitest";

import { EXACTLY_MEASURED_ROWS, RowFonts, textMeasure, widestRowInPx } from "./hierarchy_rows";
import { HierarchyNode } from "./types";

const FONTS: RowFonts = { normal: "400 16px F", semibold: "600 16px F", bold: "700 16px F" };
const isMark = (p: number) => p >= 0x300 && p < 0x370;
const isArabic = (p: number) => p >= 0x600 && p < 0x700;
const codePointWidth = (p: number) => (p === 0x200d ? 0 : isMark(p) ? 6 : p === 0x57 ? 15 : p >= 0xd800 && p < 0xe000 ? 10 : p > 0xffff ? 20 : isArabic(p) ? 7 : 8);

function shaped(text: string): number {
  const points = [...text].map((c) => c.codePointAt(0)!);
  let width = 0;
  for (let i = 0; i < points.length; i++) {
    const p = points[i];
    if (i > 0 && isMark(p)) continue;
    if (i > 0 && points[i - 1] === 0x200d && p > 0xffff) continue;
    width += codePointWidth(p);
    if (i > 0 && isArabic(p) && isArabic(points[i - 1])) width -= 2;
  }
  return width + -3 * (text.match(/AV/g)?.length ?? 0) + 2 * (text.match(/TT/g)?.length ?? 0);
}

// The measures over the shaped width, and the texts measured whole (longer than one code point).
function measured() {
  const whole: string[] = [];
  const measure = textMeasure((text) => {
    expect(text).not.toBe("");
    if ([...text].length > 1) whole.push(text);
    return shaped(text);
  });
  return { measure, whole };
}

const folder = (name: string, depth = 1, messageCount = 1): HierarchyNode => ({
  t: "folder",
  c: { uuid: name, name, messageCount, depth, redMessageCount: 0, blueMessageCount: 0 },
});
// A folder row as the style sheet lays it out: padding, icon and gap, the name, gap, one badge of one digit
// and its gap.
const folderRow = (name: string, depth = 1) => 24 * depth + 8 + 24 + shaped(name) + 4 + (10 + 8) + 4;
const expected = (widest: number) => Math.ceil(widest) + 1;

describe("widestRowInPx", () => {
  const siblings = Array.from({ length: 100_000 }, (_, i) => folder(`Folder ${String(i + 1).padStart(6, "0")}`));

  it("finds the widest of 100,000 rows, measuring whole texts for a bounded number of rows only", () => {
    for (const [what, name, depth, at] of [
      ["a wider name", "Folder WWWW", 1, 61_234],
      ["a deeper folder", "Folder 000001", 3, 99_999],
    ] as const) {
      const nodes = siblings.slice();
      nodes[at] = folder(name, depth);
      const { measure, whole } = measured();
      expect(widestRowInPx(nodes, "Folders", FONTS, measure), what).toBe(expected(folderRow(name, depth)));
      expect(whole.length, what).toBeLessThanOrEqual(EXACTLY_MEASURED_ROWS + 1);
    }
  });

  it("counts the rows measured exactly by their exact widths and the others by their estimates", () => {
    // A kerned name is estimated 17 × 8 = 136 but drawn 8 × 3 narrower (112); the plain name is 15 × 8 = 120.
    const plain = "Plain name xxxx";
    const kerned = (count: number) => [...Array.from({ length: count }, (_, i) => folder(`AVAVAVAVAVAVAVAV${i % 10}`)), folder(plain)];
    // Few kerned names: all are measured and the plain name is the widest.
    expect(widestRowInPx(kerned(10), "", FONTS, measured().measure)).toBe(expected(folderRow(plain)));
    // More than are measured, the plain one among those left over: these count by their estimates.
    expect(widestRowInPx(kerned(EXACTLY_MEASURED_ROWS + 10), "", FONTS, measured().measure)).toBe(expected(folderRow(plain) - 120 + 136));
    // A name drawn wider than its letters is measured when it is among the widest by estimate.
    expect(widestRowInPx([folder("TTTTTTTT"), folder("Abcdefgh")], "", FONTS, measured().measure)).toBe(expected(folderRow("TTTTTTTT")));
    // The heading and PST rows count too.
    expect(widestRowInPx([folder("a")], "A much longer heading", FONTS, measured().measure)).toBe(expected(8 + 21 * 8));
    const pst: HierarchyNode = { t: "pst", c: { uuid: "p", name: "a long name of a file.pst", index: 0, revIndex: 0 } };
    expect(widestRowInPx([pst, folder("a")], "", FONTS, measured().measure)).toBe(expected(8 + 24 + 25 * 8 + 4));
  });

  it.each([
    ["emoji beyond the BMP", "Photos 📷🌄", [..."Photos ", "📷", "🌄"]],
    ["an emoji sequence joined by ZWJ", "👩‍👩‍👧", ["👩", "\u200d", "👩", "\u200d", "👧"]],
    ["combining marks", "Re\u0301sume\u0301s", ["R", "e", "\u0301", "s", "u", "m", "e", "\u0301", "s"]],
    ["right-to-left text", "مجلد", ["م", "ج", "ل", "د"]],
    ["lone surrogates", "a\ud800b\udc00", ["a", "\ud800", "b", "\udc00"]],
    ["a pair at the end and a high surrogate last", "x😀\ud83d", ["x", "😀", "\ud83d"]],
  ])("estimates %s per code point and measures the row exactly", (_, name, points) => {
    const { measure } = measured();
    const alone: string[] = [];
    const estimate = textMeasure((text) => {
      alone.push(text);
      return shaped(text);
    }).estimate(name, FONTS.normal);
    expect(new Set(alone)).toEqual(new Set(points));
    expect(estimate).toBe(points.reduce((sum, p) => sum + shaped(p), 0));
    expect(widestRowInPx([folder(name), folder("")], "", FONTS, measure)).toBe(expected(folderRow(name)));
  });

  it("takes an empty or missing name as nothing across, and each character's width once per font", () => {
    const calls: string[] = [];
    const measure = textMeasure((text, font) => {
      calls.push(`${font}|${text}`);
      return shaped(text);
    });
    const nameless: HierarchyNode = { t: "folder", c: { uuid: "n", name: null, messageCount: 0, depth: 2, redMessageCount: 0, blueMessageCount: 0 } };
    expect(widestRowInPx([nameless, folder("", 1, 0)], "", FONTS, measure)).toBe(expected(24 * 2 + 8 + 24 + 4));
    expect(calls).toEqual([]);
    expect([measure.estimate("abba", FONTS.normal), measure.estimate("abba", FONTS.bold)]).toEqual([32, 32]);
    expect(calls).toEqual([`${FONTS.normal}|a`, `${FONTS.normal}|b`, `${FONTS.bold}|a`, `${FONTS.bold}|b`]);
  });
});
