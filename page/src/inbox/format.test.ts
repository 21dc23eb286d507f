import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { fileIconPath, formatDateTime, formatSize } from "./format";
import { FOLDER_WORDING_EN, MESSAGE_WORDING_EN, MESSAGE_WORDING_FR } from "./wording";

describe("formatSize", () => {
  it.each([
    [0, "0 B"],
    [999, "999 B"],
    [1000, "1 KB"],
    [1_999_999, "1 MB"],
    [2_500_000_000, "2 GB"],
    [1e12, "1 TB"],
    [5_300e12, "5300 TB"],
    [-1500, "-1 KB"],
    [-5, "-5 B"],
  ])("%d bytes in English is %s", (bytes, text) => {
    expect(formatSize(bytes, MESSAGE_WORDING_EN)).toBe(text);
  });

  it.each([
    [1500, "1 ko"],
    [17_891, "17 ko"],
    [96_808, "96 ko"],
    [3_000_000, "3 Mo"],
    [12, "12 o"],
  ])("%d bytes in French is %s", (bytes, text) => {
    expect(formatSize(bytes, MESSAGE_WORDING_FR)).toBe(text);
  });
});

describe("formatDateTime in a fixed time zone", () => {
  const previous = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = "America/New_York";
  });
  afterAll(() => {
    process.env.TZ = previous;
  });

  // Each text against the local wall-clock time it must show (New York: UTC-4 in summer, UTC-5 in winter).
  it.each([
    ["2017-08-30T19:26:04.289452700+00:00", [2017, 7, 30, 15, 26, 4]],
    ["2017-08-30T19:26:04+00:00", [2017, 7, 30, 15, 26, 4]],
    ["2001-01-02T03:04:05.5Z", [2001, 0, 1, 22, 4, 5]],
    ["2001-01-02T03:04:05+02:00", [2001, 0, 1, 20, 4, 5]],
    ["1601-01-01T00:00:00+00:00", [1600, 11, 31, 19, 3, 58]],
  ] as const)("%s shows as local time", (text, [y, mo, d, h, mi, s]) => {
    expect(formatDateTime(text, FOLDER_WORDING_EN)).toBe(new Date(y, mo, d, h, mi, s).toLocaleString());
  });

  it("shows the local hour, not the UTC one", () => {
    expect(formatDateTime("2017-08-30T19:26:04+00:00", FOLDER_WORDING_EN)).toMatch(/3:26:04/);
  });

  it.each([null, "", "yesterday", "2017-13-01T00:00:00+00:00", "2017-08-30", "2017-08-30T25:00:00Z", "NaN"])(
    "%j is a bad date",
    (text) => {
      expect(formatDateTime(text, FOLDER_WORDING_EN)).toBe("(invalid date)");
      expect(formatDateTime(text, { badDate: "(date invalide)" })).toBe("(date invalide)");
    },
  );
});

describe("fileIconPath", () => {
  it.each([
    ["report.XLS", "/file_icons/xls.svg"],
    ["report.xlsx", "/file_icons/xls.svg"],
    ["deck.ppt", "/file_icons/ppt.svg"],
    ["deck.PPTX", "/file_icons/ppt.svg"],
    ["letter.doc", "/file_icons/doc.svg"],
    ["letter.docx", "/file_icons/doc.svg"],
    ["contract.final.pdf", "/file_icons/pdf.svg"],
    ["leah_t~1.jpg", "/file_icons/jpg.svg"],
    ["photo.JPEG", "/file_icons/jpg.svg"],
    ["screen.png", "/file_icons/png.svg"],
    ["anim.gif", "/file_icons/gif.svg"],
    ["OBA_2760.doc\0", "/file_icons/doc.svg"],
    ["scan.pdf\0\0", "/file_icons/pdf.svg"],
    ["odd.pdf\0x", null],
    ["archive.pdf.zip", null],
    ["notes.txt", null],
    ["README", null],
    ["trailing.", null],
    [".pdf.", null],
    ["", null],
    ["x.constructor", null],
    ["x.__proto__", null],
  ])("%j gives %j", (name, icon) => {
    expect(fileIconPath(name)).toBe(icon);
  });
});
