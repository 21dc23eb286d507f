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

// The width of a text in a CSS font ("600 16px Raleway, sans-serif").
export type MeasureText = (text: string, font: string) => number;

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
const badgeWidth = (count: number, fonts: RowFonts, measure: MeasureText) => 2 + 8 + measure(String(count), fonts.bold);

// The width of the widest row (heading included), in whole pixels, from the nodes alone: the column draws
// only the rows in view, so the width cannot be read from the drawn rows.
export function widestRowInPx(nodes: readonly HierarchyNode[], title: string, fonts: RowFonts, measure: MeasureText): number {
  let widest = 8 + measure(title, fonts.bold);
  for (const node of nodes) {
    let width: number;
    if (node.t === "pst") {
      width = 8 + ICON + GAP + measure(node.c.name, fonts.semibold) + GAP;
    } else {
      const f = node.c;
      width = folderRowPaddingInPx(f.depth) + ICON + GAP + measure(f.name ?? "", fonts.normal) + GAP;
      for (const count of [f.redMessageCount, f.messageCount, f.blueMessageCount]) if (count !== 0) width += badgeWidth(count, fonts, measure) + GAP;
    }
    if (width > widest) widest = width;
  }
  return Math.ceil(widest) + 1;
}

// A text measure on a canvas, remembering each text's width per font (a state brings the same names again).
export function canvasMeasure(): MeasureText {
  const context = document.createElement("canvas").getContext("2d");
  const known = new Map<string, number>();
  let contextFont = "";
  return (text, font) => {
    if (text === "") return 0;
    const key = font + "\u0000" + text;
    let width = known.get(key);
    if (width === undefined) {
      if (context === null) width = text.length * 10;
      else {
        if (contextFont !== font) context.font = contextFont = font;
        width = context.measureText(text).width;
      }
      if (known.size >= 1_000_000) known.clear();
      known.set(key, width);
    }
    return width;
  };
}
