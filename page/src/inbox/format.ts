// Sizes, delivery times and file-type icons of the inbox view.

import type { SizeWording } from "./wording";

// The size in the largest decimal unit (10^3 steps) whose whole count is not 0; below 1000, the byte count.
// Counts are cut toward zero, so a negative size read from a damaged message keeps its sign and unit.
export function formatSize(bytes: number, wording: { size: SizeWording }): string {
  const units: [number, string][] = [
    [1e12, wording.size.terabyte],
    [1e9, wording.size.gigabyte],
    [1e6, wording.size.megabyte],
    [1e3, wording.size.kilobyte],
  ];
  for (const [scale, unit] of units) {
    const count = Math.trunc(bytes / scale);
    if (count !== 0) return `${count}${unit}`;
  }
  return `${Math.trunc(bytes)}${wording.size.byte}`;
}

// RFC 3339 as the back end writes it: any number of fraction digits, "Z" or a numeric offset.
const RFC3339 = /^(\d{4,})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$/;

// The instant of an RFC 3339 text in milliseconds, or NaN. Parsed here rather than by Date, whose reading of
// more than three fraction digits differs between engines.
export function parseRfc3339(text: string): number {
  const m = RFC3339.exec(text);
  if (m === null) return NaN;
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map(Number);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return NaN;
  const millis = m[7] === undefined ? 0 : Number(m[7].slice(0, 3).padEnd(3, "0"));
  const date = new Date(0);
  date.setUTCFullYear(year, month - 1, day);
  date.setUTCHours(hour, minute, second, millis);
  let time = date.getTime();
  if (m[8] === undefined) {
    const offset = (Number(m[10]) * 60 + Number(m[11])) * 60000;
    time += m[9] === "+" ? -offset : offset;
  }
  return time;
}

// The delivery time in the web view's default locale and the local time zone, or `badDate` when it is
// absent or does not read as a date.
export function formatDateTime(text: string | null, wording: { badDate: string }): string {
  const time = parseRfc3339(text ?? "");
  if (Number.isNaN(time)) return wording.badDate;
  const date = new Date(time);
  if (Number.isNaN(date.getTime())) return wording.badDate;
  return date.toLocaleString();
}

const ICONS = new Map<string, string>([
  [".xls", "xls"],
  [".xlsx", "xls"],
  [".ppt", "ppt"],
  [".pptx", "ppt"],
  [".doc", "doc"],
  [".docx", "doc"],
  [".pdf", "pdf"],
  [".jpg", "jpg"],
  [".jpeg", "jpg"],
  [".png", "png"],
  [".gif", "gif"],
]);

// The icon of a file name's last extension (lower-cased), or null when it has none or an unknown one. Some
// mail programs store names with their C terminator ("OBA_2760.doc\0"); terminators at the end are not part
// of the extension.
export function fileIconPath(fileName: string): string | null {
  const m = /\.[^.]*$/.exec(fileName.replace(/\0+$/, ""));
  const icon = m === null ? undefined : ICONS.get(m[0].toLowerCase());
  return icon === undefined ? null : `/file_icons/${icon}.svg`;
}
