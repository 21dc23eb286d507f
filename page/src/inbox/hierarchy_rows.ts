// The arithmetic of the hierarchy column, apart from React: which rows to draw for a scroll position, the
// width of the widest row, and the reuse of unchanged nodes from one state to the next.
import { HierarchyNode } from "./types";

// Every row of the column (heading, PST and folder rows) is one line of text high.
export const HIERARCHY_ROW_HEIGHT_IN_PX = 24;
// Left padding of a folder row: 24 px a level, plus 8.
export const folderRowPaddingInPx = (depth: number) => 24 * depth + 8;

// The rows to draw: the folder rows from one view height above the view to one view height below it, and
// every PST row (they stick at the top or bottom of the column while their folders are out of view). The
// result is the sorted node indexes; the rows between two of them are stood in for by a spacer.
export function rowsToDraw(pstIndexes: readonly number[], nodeCount: number, scrollTopInPx: number, viewHeightInPx: number): number[] {
  const h = HIERARCHY_ROW_HEIGHT_IN_PX;
  // Node i lies at (i + 1) × h in the content: the heading line comes first.
  const first = Math.max(0, Math.floor((scrollTopInPx - viewHeightInPx) / h) - 1);
  const end = Math.min(nodeCount, Math.ceil((scrollTopInPx + 2 * viewHeightInPx) / h));
  const drawn: number[] = [];
  let p = 0;
  for (; p < pstIndexes.length && pstIndexes[p] < first; p++) drawn.push(pstIndexes[p]);
  for (let i = first; i < end; i++) drawn.push(i);
  for (; p < pstIndexes.length; p++) if (pstIndexes[p] >= end) drawn.push(pstIndexes[p]);
  return drawn;
}

function sameNode(a: HierarchyNode, b: HierarchyNode): boolean {
  if (a.t === "pst" && b.t === "pst") return a.c.uuid === b.c.uuid && a.c.name === b.c.name && a.c.index === b.c.index && a.c.revIndex === b.c.revIndex;
  if (a.t === "folder" && b.t === "folder")
    return (
      a.c.uuid === b.c.uuid &&
      a.c.name === b.c.name &&
      a.c.depth === b.c.depth &&
      a.c.messageCount === b.c.messageCount &&
      a.c.redMessageCount === b.c.redMessageCount &&
      a.c.blueMessageCount === b.c.blueMessageCount
    );
  return false;
}

// Each state brings the whole node list anew. The nodes that did not change are taken from the previous
// list, so that their rows see the same objects and are not drawn again; an unchanged list is the previous
// list itself.
export function reuseNodes(previous: HierarchyNode[] | null, next: HierarchyNode[]): HierarchyNode[] {
  if (previous === null || previous === next) return next;
  let changed = previous.length !== next.length;
  const merged = new Array<HierarchyNode>(next.length);
  for (let i = 0; i < next.length; i++) {
    const old = previous[i];
    if (old !== undefined && sameNode(old, next[i])) merged[i] = old;
    else {
      merged[i] = next[i];
      changed = true;
    }
  }
  return changed ? merged : previous;
}

// Whether two node lists hold the same PSTs and folders, in the same order, with the same message counts (names
// and depths aside).
export function sameFoldersAndCounts(a: readonly HierarchyNode[], b: readonly HierarchyNode[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i];
    const y = b[i];
    if (x.t !== y.t || x.c.uuid !== y.c.uuid) return false;
    if (x.t === "folder" && y.t === "folder") {
      if (x.c.messageCount !== y.c.messageCount || x.c.redMessageCount !== y.c.redMessageCount || x.c.blueMessageCount !== y.c.blueMessageCount) return false;
    }
  }
  return true;
}

// The width of a text in a CSS font ("600 16px Raleway, sans-serif"), as the canvas gives it.
export type MeasureText = (text: string, font: string) => number;

// Widths of texts in CSS fonts, two ways.
export interface TextMeasure {
  // The text as drawn: shaped as a whole, with kerning, ligatures, marks and joined forms.
  exact: MeasureText;
  // The sum of the widths of its code points, each measured alone once per font: cheap for any number of
  // texts, and off from the exact width by what shaping changes (a few pixels of kerning for most names;
  // more for emoji sequences, marks and joined scripts).
  estimate: MeasureText;
}

export interface RowFonts {
  // The three weights the column uses: folder names, PST names, the heading and the count badges.
  normal: string;
  semibold: string;
  bold: string;
}

// What a row takes across, as the style sheet lays it out: padding, a 20 px icon, 4 px between items, the
// name, each count badge (1 px border and 4 px padding each side around its digits) and the filler.
const ICON = 20;
const GAP = 4;

// A row's width, its name and badge digits taken by `measure` (exact or estimated).
function rowWidth(node: HierarchyNode, fonts: RowFonts, measure: MeasureText): number {
  if (node.t === "pst") return 8 + ICON + GAP + measure(node.c.name, fonts.semibold) + GAP;
  const f = node.c;
  let width = folderRowPaddingInPx(f.depth) + ICON + GAP + measure(f.name ?? "", fonts.normal) + GAP;
  if (f.redMessageCount !== 0) width += 2 + 8 + measure(String(f.redMessageCount), fonts.bold) + GAP;
  if (f.messageCount !== 0) width += 2 + 8 + measure(String(f.messageCount), fonts.bold) + GAP;
  if (f.blueMessageCount !== 0) width += 2 + 8 + measure(String(f.blueMessageCount), fonts.bold) + GAP;
  return width;
}

// How many rows, the widest by estimate, are measured exactly.
export const EXACTLY_MEASURED_ROWS = 64;

// The width of the widest row (heading included), in whole pixels, from the nodes alone: the column draws
// only the rows in view, so the width cannot be read from the drawn rows. Every row is estimated; the
// EXACTLY_MEASURED_ROWS widest by estimate are measured exactly and count by their exact widths, the others by
// their estimates. A row whose exact width exceeds all of these is left to the column, which widens its
// content to a drawn row that does not fit.
export function widestRowInPx(nodes: readonly HierarchyNode[], title: string, fonts: RowFonts, measure: TextMeasure): number {
  // The widest estimates so far, as a min-heap of node indexes (the narrowest of them on top); the widest
  // estimate of the rows left out of it.
  const k = EXACTLY_MEASURED_ROWS;
  const estimates = new Float64Array(nodes.length);
  const heap: number[] = [];
  let widestLeftOut = 0;
  const down = (at: number) => {
    for (;;) {
      const left = 2 * at + 1;
      if (left >= heap.length) return;
      const child = left + 1 < heap.length && estimates[heap[left + 1]] < estimates[heap[left]] ? left + 1 : left;
      if (estimates[heap[child]] >= estimates[heap[at]]) return;
      [heap[at], heap[child]] = [heap[child], heap[at]];
      at = child;
    }
  };
  for (let i = 0; i < nodes.length; i++) {
    const estimate = (estimates[i] = rowWidth(nodes[i], fonts, measure.estimate));
    if (heap.length < k) {
      heap.push(i);
      for (let at = heap.length - 1; at > 0; ) {
        const up = (at - 1) >> 1;
        if (estimates[heap[up]] <= estimates[heap[at]]) break;
        [heap[at], heap[up]] = [heap[up], heap[at]];
        at = up;
      }
    } else if (estimate > estimates[heap[0]]) {
      widestLeftOut = Math.max(widestLeftOut, estimates[heap[0]]);
      heap[0] = i;
      down(0);
    } else widestLeftOut = Math.max(widestLeftOut, estimate);
  }
  let widest = Math.max(8 + measure.exact(title, fonts.bold), widestLeftOut);
  for (const i of heap) widest = Math.max(widest, rowWidth(nodes[i], fonts, measure.exact));
  return Math.ceil(widest) + 1;
}

// The measure of a text drawn alone; text is never empty.
type DrawnWidth = (text: string, font: string) => number;

// Both measures over one way of measuring a drawn text. Exact widths are remembered per font and text (a
// state brings the same names again); for the estimates, each font keeps a table of its code points' widths.
export function textMeasure(drawnWidth: DrawnWidth): TextMeasure {
  const known = new Map<string, number>();
  const exact: MeasureText = (text, font) => {
    if (text === "") return 0;
    const key = font + "\u0000" + text;
    let width = known.get(key);
    if (width === undefined) {
      width = drawnWidth(text, font);
      if (known.size >= 100_000) known.clear();
      known.set(key, width);
    }
    return width;
  };
  // Per font: the widths of the UTF-16 code units below 0x10000 (-1 until measured; a lone surrogate counts
  // as itself), and of the code points above.
  const tables = new Map<string, { units: Float64Array; astral: Map<number, number> }>();
  const estimate: MeasureText = (text, font) => {
    let table = tables.get(font);
    if (table === undefined) {
      table = { units: new Float64Array(0x10000).fill(-1), astral: new Map() };
      tables.set(font, table);
    }
    const { units, astral } = table;
    let sum = 0;
    for (let i = 0; i < text.length; i++) {
      const unit = text.charCodeAt(i);
      if (unit >= 0xd800 && unit < 0xdc00 && i + 1 < text.length) {
        const low = text.charCodeAt(i + 1);
        if (low >= 0xdc00 && low < 0xe000) {
          const point = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
          let width = astral.get(point);
          if (width === undefined) astral.set(point, (width = drawnWidth(text.slice(i, i + 2), font)));
          sum += width;
          i++;
          continue;
        }
      }
      let width = units[unit];
      if (width < 0) units[unit] = width = drawnWidth(text[i], font);
      sum += width;
    }
    return sum;
  };
  return { exact, estimate };
}

// The measures on a canvas (10 px a character where there is no canvas).
export function canvasMeasure(): TextMeasure {
  const context = document.createElement("canvas").getContext("2d");
  let contextFont = "";
  return textMeasure((text, font) => {
    if (context === null) return text.length * 10;
    if (contextFont !== font) context.font = contextFont = font;
    return context.measureText(text).width;
  });
}
