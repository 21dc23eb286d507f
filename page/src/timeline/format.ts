// Number-to-look rules of the timeline view.

// The opacity of a box of value v between the table's bounds: (v - lo) / (hi - lo) clamped to [0, 1].
// When the bounds are equal (a table whose counts are all one value) the division has no meaning: a box is
// then fully drawn when its count is at least that value and not zero, and transparent otherwise, so a table
// of equal counts shows them all and a table of zeros shows none.
export function saturationOpacity(v: number, lo: number, hi: number): number {
  if (!(hi > lo)) return v > 0 && v >= lo ? 1 : 0;
  return Math.min(Math.max(0, (v - lo) / (hi - lo)), 1);
}

// A bound as the state gives it; a missing one falls back to `fallback`.
export function bound(value: number | null | undefined, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

// The local calendar day of an RFC 3339 instant as dd/mm/yyyy; "" for an empty or unreadable text.
export function deliveryDay(text: string): string {
  if (text === "") return "";
  // A five-digit year (+60056-...) is written with six digits for Date, which reads only that form.
  const normalized = text.replace(/^([+-])(\d{5})-/, "$10$2-");
  const date = new Date(normalized);
  if (Number.isNaN(date.getTime())) return "";
  const dd = String(date.getDate()).padStart(2, "0");
  const mm = String(date.getMonth() + 1).padStart(2, "0");
  const year = date.getFullYear();
  const yyyy = year >= 0 && year <= 9999 ? String(year).padStart(4, "0") : String(year);
  return `${dd}/${mm}/${yyyy}`;
}
