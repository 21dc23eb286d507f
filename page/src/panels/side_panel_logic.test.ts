import { describe, expect, it } from "vitest";

import {
  dateInputValue,
  droppedPaths,
  fieldsOf,
  queryTextOfPickedDay,
  queryToSend,
  sourceErrorKey,
} from "./side_panel_logic";
import type { FilterQuery } from "./types";
import { SOURCES_WORDING_EN } from "./wording";

describe("the error text of a failed source", () => {
  it.each([
    [{ t: "failedToReadHeader", c: { t: "headerBadWVer" } }, "Your file is an ANSI PST. Velmor only supports Unicode PST files. Older ANSI PST files are not yet supported."],
    [{ t: "failedToReadHeader", c: { t: "headerBadDwMagic" } }, "Your file does not appear to be a PST file."],
    [{ t: "failedToReadHeader", c: { t: "io", c: { kind: "unexpectedEof", message: "" } } }, "Your file does not appear to be a PST file."],
    [{ t: "failedToReadHeader" }, "Your file does not appear to be a PST file."],
    [{ t: "tooManyOpenFiles" }, "Too many files are open to open this one. Remove other sources or close other programs, then add it again."],
    [{ t: "fileNotFound" }, "An error occurred while reading your file. Please make sure your file is a valid PST file."],
    [{ t: "failedToReadNodeBTree", c: { t: "headerBadWVer" } }, "An error occurred while reading your file. Please make sure your file is a valid PST file."],
    [{ t: "failedToReadBlockBTree", c: {} }, "An error occurred while reading your file. Please make sure your file is a valid PST file."],
    [null, "An error occurred while reading your file. Please make sure your file is a valid PST file."],
    ["failedToReadHeader", "An error occurred while reading your file. Please make sure your file is a valid PST file."],
  ])("%j reads %s", (error, text) => {
    expect(SOURCES_WORDING_EN.error[sourceErrorKey(error)]).toBe(text);
  });
});

describe("dates between the query and the date inputs", () => {
  it.each([
    ["2024-05-03T00:00:00.000Z", "2024-05-03"],
    ["2024-05-03T22:10:00+02:00", "2024-05-03"],
    ["", ""],
    ["2024-05-03", "2024-05-03"],
  ])("the input shows %j as %j", (text, shown) => {
    expect(dateInputValue(text)).toBe(shown);
  });

  it.each([
    ["2024-05-03", "2024-05-03T00:00:00.000Z"],
    ["1601-01-01", "1601-01-01T00:00:00.000Z"],
    ["2024-02-29", "2024-02-29T00:00:00.000Z"],
    ["2023-02-29", ""], // not a day
    ["2024-13-01", ""],
    ["", ""], // emptied input
    ["garbage", ""],
  ])("picking %j sends %j", (picked, text) => {
    expect(queryTextOfPickedDay(picked)).toBe(text);
  });
});

const RECEIVED: FilterQuery = {
  subject: "old",
  body: "",
  senderName: "",
  recipientName: "",
  fromDeliveryTime: "",
  toDeliveryTime: "",
  incorectDeliveryTimeRange: true,
  attachmentFileName: "",
  searchMode: { t: "caseInsensitive" },
};

describe("the query sent by the filters panel", () => {
  it("carries every current field, all nine keys in order, and the flag as last received", () => {
    const fields = { ...fieldsOf(RECEIVED), subject: "abc", body: "def", toDeliveryTime: "2024-05-03T00:00:00.000Z" };
    const sent = queryToSend(fields, RECEIVED);
    expect(Object.keys(sent)).toEqual([
      "subject",
      "body",
      "senderName",
      "recipientName",
      "fromDeliveryTime",
      "toDeliveryTime",
      "incorectDeliveryTimeRange",
      "attachmentFileName",
      "searchMode",
    ]);
    expect(sent).toMatchObject({ subject: "abc", body: "def", toDeliveryTime: "2024-05-03T00:00:00.000Z" });
    expect(sent.incorectDeliveryTimeRange).toBe(true);
  });
});

describe("the paths of a drop", () => {
  it.each([
    [{ paths: ["/a.pst", "/b c.pst"], position: { x: 1, y: 2 } }, ["/a.pst", "/b c.pst"]],
    [{ paths: ["/a.pst", 7, null] }, ["/a.pst"]],
    [{ paths: "/a.pst" }, []],
    [null, []],
    [["/a.pst"], []],
  ])("%j gives %j", (payload, paths) => {
    expect(droppedPaths(payload)).toEqual(paths);
  });
});
