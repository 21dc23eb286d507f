// The message list shows what the state says: after a rebuild that reset the list (files added while it was
// scrolled down) it goes back to the top where the selected first row is, and a state whose rows lie outside
// the view makes the list report the row it shows, so it never stays blank. Reported rows never pass the end.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { inPage, mountEachTest } from "../test_page";
import { WebPageAction } from "../web_page_action";
import { MESSAGE_ROW_PITCH_IN_PX } from "./folder_column";
import { InboxView } from "./inbox_view";
import { FolderContentMessage, InboxWebPageState } from "./types";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const VIEW_HEIGHT = 560;
const COUNT = 10_000;
const WINDOW = 20;

const page = mountEachTest();
let sent: WebPageAction[];
let realRect: typeof Element.prototype.getBoundingClientRect;

const scroller = () => page.container.querySelector(".inbox-folder-column") as HTMLDivElement;

// A layout for jsdom: the folder column is a 560 px view at the top of the window; its list stacks the top
// spacer, the rows (one pitch each) and the bottom spacer, moved up by the column's scroll top.
function fakeLayout(this: Element): DOMRect {
  const rect = (top: number, height: number) => ({ top, bottom: top + height, height, left: 0, right: 0, width: 0, x: 0, y: top, toJSON() {} }) as DOMRect;
  const column = scroller();
  if (this === column) return rect(0, VIEW_HEIGHT);
  const list = column?.querySelector(".message-list");
  if (list && this.parentElement === list) {
    let y = -column.scrollTop;
    for (const child of Array.from(list.children)) {
      const height = child.classList.contains("message-row-frame") ? MESSAGE_ROW_PITCH_IN_PX : parseFloat((child as HTMLElement).style.height);
      if (child === this) return rect(y, height);
      y += height;
    }
  }
  return rect(0, 0);
}

const row = (i: number): FolderContentMessage => ({
  uuid: `m${i}`,
  class: "IPM.Note",
  subject: `subject ${i}`,
  from: "someone",
  preview: "",
  messageDeliveryTime: null,
  messageColor: null,
});

// The state with the window starting at `itemsAbove`, `selected` selected, the stored scroll top and `psts`
// PST files loaded.
function state(itemsAbove: number, selected: string, scrollTopInPx: number, psts = 1, trigger = "folder"): InboxWebPageState {
  const messages = Array.from({ length: Math.min(WINDOW, COUNT - itemsAbove) }, (_, k) => row(itemsAbove + k));
  return {
    hierarchy: {
      widthInPx: 275,
      scrollTopInPx: 0,
      scrollLeftInPx: 0,
      nodes: Array.from({ length: psts }, (_, i) => ({ t: "pst" as const, c: { uuid: `p${i}`, name: `${i}.pst`, index: i, revIndex: psts - 1 - i } })),
      selectedFolderUuid: trigger,
    },
    selectedFolder: {
      widthInPx: 275,
      scrollTopInPx,
      triggerScrollReset: trigger,
      content: { t: "success", c: { selectedMessageUuid: selected, name: "Inbox", messages, itemsAbove, itemsBelow: COUNT - itemsAbove - messages.length } },
    },
    selectedMessage: { scrollTopInPx: 0, triggerScrollReset: selected, content: { t: "empty" } },
    openAttachmentError: null,
  };
}

const show = (s: InboxWebPageState) => act(() => page.root.render(inPage(<InboxView inbox={s} />, (a) => sent.push(a))));
const reports = () => sent.filter((a) => a.t === "inboxUpdateSelectedFolderItemsAbove").map((a) => a.c.itemsAbove);
const scrollTo = (px: number) =>
  act(() => {
    scroller().scrollTop = px;
    scroller().dispatchEvent(new Event("scroll"));
  });
// The rows in view: the first and the last row index the column shows, or null when it shows none.
function shownRows(): [number, number] | null {
  const rows = Array.from(page.container.querySelectorAll(".message-row-frame")).filter((r) => {
    const box = r.getBoundingClientRect();
    return box.bottom > 0 && box.top < VIEW_HEIGHT;
  });
  if (rows.length === 0) return null;
  const index = (r: Element) => Number(r.querySelector(".message-row")!.getAttribute("message-id")!.slice("id-m".length));
  return [index(rows[0]), index(rows.at(-1)!)];
}

beforeEach(() => {
  sent = [];
  realRect = Element.prototype.getBoundingClientRect;
  Element.prototype.getBoundingClientRect = fakeLayout;
});
afterEach(() => {
  Element.prototype.getBoundingClientRect = realRect;
});

const END = COUNT * MESSAGE_ROW_PITCH_IN_PX - VIEW_HEIGHT;

describe("the message list after files were added while it was scrolled to the end", () => {
  it.each([
    ["another message was selected", "m9995"],
    ["the first message stayed selected", "m0"],
  ])("goes back to the top, where the state's window and its selected first row are (%s)", (_, selected) => {
    show(state(0, selected, 0));
    scrollTo(END);
    const asked = reports().at(-1)!;
    show(state(asked, selected, END));
    expect(shownRows()).not.toBeNull();

    // The rebuild: two more files, the window back at 0, the scroll top 0, the first message selected.
    show(state(0, "m0", 0, 3));
    expect(scroller().scrollTop).toBe(0);
    expect(shownRows()).toEqual([0, 4]);
    expect(page.container.querySelector(".message-row.selected")?.getAttribute("message-id")).toBe("id-m0");
  });

  it("reports the row it shows when a window arrives that is not in view and nothing was reset", () => {
    show(state(0, "m0", 0));
    scrollTo(END);
    sent = [];
    // An older answer (the window at the top, the selection unchanged) arriving after the jump.
    show(state(0, "m0", 0));
    expect(scroller().scrollTop).toBe(END);
    const asked = reports();
    expect(asked).toHaveLength(1);
    show(state(asked[0], "m0", END));
    const rows = shownRows();
    expect(rows).not.toBeNull();
    expect(rows![1]).toBe(COUNT - 1);
  });

  it("stays where the user jumped when the folder's first selection arrives late", () => {
    show({ ...state(0, "m0", 0), selectedFolder: { ...state(0, "m0", 0).selectedFolder, content: { t: "loading" } } });
    show(state(0, "m0", 0));
    scrollTo(END);
    const withoutSelection = state(0, "m0", 0);
    if (withoutSelection.selectedFolder.content.t === "success") withoutSelection.selectedFolder.content.c.selectedMessageUuid = null;
    show(withoutSelection);
    sent = [];
    show(state(0, "m0", 0));
    expect(scroller().scrollTop).toBe(END);
    expect(reports()).toHaveLength(1);
  });
});

describe("jumps to the end and back", () => {
  // Forty jumps render the whole view eighty times: slow on a loaded machine, so a longer bound.
  it("report rows inside the list, and every answer shows rows", { timeout: 60_000 }, () => {
    show(state(0, "m0", 0));
    for (let i = 0; i < 20; i++) {
      for (const top of [END, 0]) {
        scrollTo(top);
        const asked = reports().at(-1)!;
        expect(asked).toBeLessThan(COUNT);
        // The back end keeps the window inside the list (its last full window at most).
        show(state(Math.min(asked, COUNT - WINDOW), "m0", top));
        expect(shownRows(), `jump ${i} to ${top}`).not.toBeNull();
      }
    }
  });

  it("never reports a row past the end, even when the answers come in the wrong order", () => {
    show(state(0, "m0", 0));
    scrollTo(END);
    const atEnd = reports().at(-1)!;
    scrollTo(0);
    // The answer to the jump to the end comes last: its rows are not in view, so the list asks again.
    sent = [];
    show(state(atEnd, "m0", END));
    expect(reports()).toEqual([0]);
    show(state(0, "m0", 0));
    expect(shownRows()).toEqual([0, 4]);
  });
});

describe("the keyboard", () => {
  // What the web view does with End and Home: the key goes to the focused element, and scrolls the list only
  // when that element is the list's scroll container or lies inside it; with the focus on the body it does
  // nothing. The back end then answers the reported row with its window.
  function pressKey(key: "End" | "Home") {
    const focused = document.activeElement;
    act(() => {
      focused?.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
    });
    if (!focused || !scroller().contains(focused)) return;
    scrollTo(key === "End" ? END : 0);
    show(state(Math.min(reports().at(-1)!, COUNT - WINDOW), "m0", scroller().scrollTop));
  }

  it("moves the list on End, Home, End in a row after a row was pressed", () => {
    show(state(0, "m0", 0));
    const first = page.container.querySelector<HTMLElement>(".message-row")!;
    first.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    first.focus();
    const seen = [shownRows()];
    for (const key of ["End", "Home", "End"] as const) {
      pressKey(key);
      seen.push(shownRows());
    }
    const last = COUNT - 1;
    expect(seen).toEqual([[0, 4], [last - 4, last], [0, 4], [last - 4, last]]);
  });
});
