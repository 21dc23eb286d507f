// The hierarchy column on trees of extreme shape: a deep chain keeps every name whole (the content is as wide
// as its widest row, and the column scrolls sideways to it), and a wide tree draws only the rows near the view,
// each state drawing again only the rows it changed. The test canvas measures 8 px a character.
import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";

import { inPage, mountEachTest } from "../test_page";
import { WebPageAction } from "../web_page_action";
import { InboxView } from "./inbox_view";
import { HierarchyNode, InboxWebPageState } from "./types";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// Every folder row draws one folder icon: the icon's renders count the folder rows drawn.
const drawn = vi.hoisted(() => ({ folderRows: 0 }));
vi.mock("./icons", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./icons")>();
  return {
    ...actual,
    FolderIcon: () => {
      drawn.folderRows++;
      return actual.FolderIcon();
    },
  };
});

const page = mountEachTest();
let sent: WebPageAction[];
beforeEach(() => {
  sent = [];
  drawn.folderRows = 0;
});

const folder = (uuid: string, name: string, depth: number, messageCount = 1): HierarchyNode => ({
  t: "folder",
  c: { uuid, name, messageCount, depth, redMessageCount: 0, blueMessageCount: 0 },
});
const pst = (uuid: string, index: number, revIndex: number): HierarchyNode => ({ t: "pst", c: { uuid, name: `${uuid}.pst`, index, revIndex } });

function state(nodes: HierarchyNode[], selectedFolderUuid: string | null, scroll = { top: 0, left: 0 }): InboxWebPageState {
  return {
    hierarchy: { widthInPx: 275, scrollTopInPx: scroll.top, scrollLeftInPx: scroll.left, nodes, selectedFolderUuid },
    selectedFolder: { widthInPx: 275, scrollTopInPx: 0, triggerScrollReset: null, content: { t: "empty" } },
    selectedMessage: { scrollTopInPx: 0, triggerScrollReset: null, content: { t: "empty" } },
    openAttachmentError: null,
  };
}
// One dispatch for the page's life, as the page root makes it; every state arrives as fresh JSON, sharing
// nothing with the previous one.
const dispatch = (action: WebPageAction) => sent.push(action);
const show = (s: InboxWebPageState) => act(() => page.root.render(inPage(<InboxView inbox={structuredClone(s)} />, dispatch)));
const column = () => page.container.querySelector<HTMLElement>(".inbox-hierarchy-column")!;
const content = () => page.container.querySelector<HTMLElement>(".inbox-hierarchy-content")!;
const folderIds = () => [...page.container.querySelectorAll(".hierarchy-folder-row")].map((r) => r.getAttribute("data-folder-id")!.slice(3));
// The rows and spacers under the heading, each as [what, height in rows].
const layout = () =>
  [...content().children].slice(1).map((child) => {
    const c = child as HTMLElement;
    return c.className ? c.className.split(" ")[0] : parseFloat(c.style.height) / 24;
  });

describe("a chain of 60 nested folders", () => {
  const chain = [pst("p", 0, 0), ...Array.from({ length: 60 }, (_, d) => folder(`f${d + 1}`, `level ${d + 1}`, d + 1))];

  it("indents each row 24 px a level, the content as wide as the deepest row with its name and badge whole", () => {
    show(state(chain, "f60"));
    const deepest = page.container.querySelector<HTMLElement>('[data-folder-id="id-f60"]')!;
    expect(deepest.style.paddingLeft).toBe(`${24 * 60 + 8}px`);
    expect(deepest.querySelector(".hierarchy-folder-name")!.textContent).toBe("level 60");
    // Padding, icon 20 and gap 4, the name (8 characters), gap 4, the badge (1 digit, padding and border 10),
    // gap 4 before the filler, one pixel of rounding.
    const row = 24 * 60 + 8 + 24 + 8 * 8 + 4 + (8 + 10) + 4 + 1;
    expect(content().style.minWidth).toBe(`${row}px`);
  });

  it("scrolls sideways to the stored position and reports the user's sideways scrolling", () => {
    vi.useFakeTimers();
    try {
      show(state(chain, "f60", { top: 0, left: 1200 }));
      expect(column().scrollLeft).toBe(1200);
      act(() => {
        column().scrollLeft = 1300;
        column().dispatchEvent(new Event("scroll"));
        vi.advanceTimersByTime(150);
      });
      expect(sent.filter((a) => a.t === "inboxUpdateHierarchyScrollLeftInPx")).toEqual([{ t: "inboxUpdateHierarchyScrollLeftInPx", c: { scrollLeftInPx: 1300 } }]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("20,000 sibling folders between two PSTs", () => {
  const COUNT = 20_000;
  const wide = [
    pst("a", 0, 1),
    ...Array.from({ length: COUNT }, (_, i) => folder(`f${i}`, `sibling ${i}`, 1)),
    pst("b", 1, 0),
    folder("g", "after", 1),
  ];
  const view = window.innerHeight; // the column's height where nothing is laid out
  // Rows from the top of the view to one view height below it, the first PST row taking the first of them.
  const around = Math.ceil((2 * view) / 24) - 1;

  it("draws only the rows near the view and both PST rows, spacers standing in for the rest", () => {
    show(state(wide, "f0"));
    expect(folderIds()).toEqual(Array.from({ length: around }, (_, i) => `f${i}`));
    expect(layout()).toEqual(["hierarchy-pst-row", ...Array(around).fill("hierarchy-folder-row"), COUNT - around, "hierarchy-pst-row", 1]);
    expect(drawn.folderRows).toBe(around);

    // Scrolled to the middle: one view height of rows above the view, the view, one below.
    const middle = 10_000;
    act(() => {
      column().scrollTop = (middle + 1) * 24;
      column().dispatchEvent(new Event("scroll"));
    });
    const first = middle - Math.ceil(view / 24);
    const ids = folderIds();
    expect([ids[0], ids.at(-1), ids.length]).toEqual([`f${first - 1}`, `f${first - 1 + ids.length - 1}`, ids.length]);
    expect(ids.length).toBeLessThan(4 * around);
    const rows = layout();
    expect(rows[0]).toBe("hierarchy-pst-row");
    expect(rows.at(-2)).toBe("hierarchy-pst-row");
    // The spacers and rows still add up to every node.
    expect(rows.reduce<number>((sum, r) => sum + (typeof r === "number" ? r : 1), 0)).toBe(wide.length);
  });

  it("is as wide as its widest row, drawn or not, and widens to a drawn row that needs more than measured", () => {
    const nodes = structuredClone(wide);
    nodes[15_001] = folder("f15000", "a sibling with a much longer name", 1);
    show(state(nodes, "f0"));
    // Padding 32, icon and gap 24, the name (33 characters), gap 4, the badge 18, gap 4, one pixel of rounding.
    const measured = 32 + 24 + 33 * 8 + 4 + 18 + 4 + 1;
    expect(content().style.minWidth).toBe(`${measured}px`);

    // The row of f18000 is drawn 900 px wide (shaped wider than its measure, or in a font not loaded when measured).
    const scrollWidth = Object.getOwnPropertyDescriptor(Element.prototype, "scrollWidth")!;
    Object.defineProperty(Element.prototype, "scrollWidth", {
      configurable: true,
      get(this: Element) {
        return this.getAttribute("data-folder-id") === "id-f18000" ? 900 : 0;
      },
    });
    const scrollToRow = (row: number) =>
      act(() => {
        column().scrollTop = row * 24;
        column().dispatchEvent(new Event("scroll"));
      });
    try {
      scrollToRow(18_001);
      expect(folderIds()).toContain("f18000");
      expect(content().style.minWidth).toBe("900px");
      // Kept while that list is shown, so that scrolling away does not move the content under the view.
      scrollToRow(0);
      expect(content().style.minWidth).toBe("900px");
    } finally {
      Object.defineProperty(Element.prototype, "scrollWidth", scrollWidth);
    }
    // A new list is measured anew.
    const renamed = structuredClone(nodes);
    renamed[2] = folder("f1", "renamed", 1);
    show(state(renamed, "f0"));
    expect(content().style.minWidth).toBe(`${measured}px`);
  });

  it("draws again only the rows a new state changed", () => {
    show(state(wide, "f0"));
    expect(drawn.folderRows).toBe(around);
    const redraws = (next: InboxWebPageState) => {
      drawn.folderRows = 0;
      show(next);
      return drawn.folderRows;
    };
    // The same hierarchy again, as after a message click.
    expect(redraws(state(wide, "f0"))).toBe(0);
    // Another folder selected: the old and the new selected rows.
    expect(redraws(state(wide, "f3"))).toBe(2);
    expect(page.container.querySelectorAll(".hierarchy-folder-row.selected")).toHaveLength(1);
    expect(page.container.querySelector('[data-folder-id="id-f3"]')!.classList.contains("selected")).toBe(true);
    // One folder's count changed (a message marked red).
    const marked = structuredClone(wide);
    marked[6] = { t: "folder", c: { ...(marked[6].c as Extract<HierarchyNode, { t: "folder" }>["c"]), messageCount: 0, redMessageCount: 1 } };
    expect(redraws(state(marked, "f3"))).toBe(1);
    expect([...page.container.querySelector('[data-folder-id="id-f5"]')!.querySelectorAll(".count-badge")].map((b) => b.className)).toEqual(["count-badge red"]);

    // A press still selects its folder.
    act(() => {
      page.container.querySelector('[data-folder-id="id-f7"]')!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    });
    expect(sent.filter((a) => a.t === "inboxSelectFolder")).toEqual([{ t: "inboxSelectFolder", c: { folderUuid: "f7" } }]);
  });
});
