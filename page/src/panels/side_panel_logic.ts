// What the side panels compute from their content records: the error text of a failed source, the filter
// query sent to the back end, and the dates between the query's texts and the date inputs.

import type { FilterFields, FilterQuery } from "./types";
import { SourcesWording } from "./wording";

export type SourceErrorKey = keyof SourcesWording["error"];

// An ANSI file (a header version below Unicode's), any other header failure and a file left unopened for lack
// of file descriptors get texts of their own; every other failure, or an error the page cannot read, gets
// the general one.
export function sourceErrorKey(error: unknown): SourceErrorKey {
  if (typeof error !== "object" || error === null) return "failedToLoadPst";
  const { t, c } = error as { t?: unknown; c?: unknown };
  if (t === "tooManyOpenFiles") return "tooManyOpenFiles";
  if (t !== "failedToReadHeader") return "failedToLoadPst";
  const inner = typeof c === "object" && c !== null ? (c as { t?: unknown }).t : undefined;
  return inner === "headerBadWVer" ? "headerBadWVer" : "inHeader";
}

// The editable fields of a received query.
export function fieldsOf(query: FilterQuery): FilterFields {
  const { incorectDeliveryTimeRange: _flag, ...fields } = query;
  return { ...fields, searchMode: query.searchMode.t === "regular" ? { t: "regular" } : { t: "caseInsensitive" } };
}

// The complete query to send: every current field of the panel, so that edits of several fields in quick
// succession all arrive, and the flag as last received (the back end recomputes it).
export function queryToSend(fields: FilterFields, lastReceived: FilterQuery): FilterQuery {
  return {
    subject: fields.subject,
    body: fields.body,
    senderName: fields.senderName,
    recipientName: fields.recipientName,
    fromDeliveryTime: fields.fromDeliveryTime,
    toDeliveryTime: fields.toDeliveryTime,
    incorectDeliveryTimeRange: lastReceived.incorectDeliveryTimeRange,
    attachmentFileName: fields.attachmentFileName,
    searchMode: fields.searchMode,
  };
}

// The date input shows the query text up to its first "T": the date part of an RFC 3339 text.
export function dateInputValue(queryText: string): string {
  const end = queryText.indexOf("T");
  return end < 0 ? queryText : queryText.slice(0, end);
}

const DAY = /^(\d{4,})-(\d{2})-(\d{2})$/;

// A day picked in a date input ("2024-05-03") becomes midnight UTC of that day with milliseconds
// ("2024-05-03T00:00:00.000Z"); an emptied input, or a value that is not a real day, the empty text.
export function queryTextOfPickedDay(inputValue: string): string {
  const match = DAY.exec(inputValue);
  if (!match) return "";
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(0);
  date.setUTCFullYear(year, month - 1, day);
  date.setUTCHours(0, 0, 0, 0);
  if (Number.isNaN(date.getTime()) || date.getUTCMonth() !== month - 1 || date.getUTCDate() !== day) return "";
  return date.toISOString();
}

// The dropped files' paths from a drop event's payload; anything that is not a list of texts gives none.
export function droppedPaths(payload: unknown): string[] {
  if (typeof payload !== "object" || payload === null) return [];
  const paths = (payload as { paths?: unknown }).paths;
  if (!Array.isArray(paths)) return [];
  return paths.filter((path): path is string => typeof path === "string");
}
