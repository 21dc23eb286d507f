import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";

import { BridgeEvent, DRAG_DROP_EVENT, Transport, Unlisten } from "../transport";
import { Language, SidepanelState, WebPageAction } from "../types";
import type { FilterQuery, SourcesContent } from "./types";
import { SidepanelContent } from "./sidepanel_content";
import { inPage, mountEachTest } from "../test_page";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// A transport that records listeners, so a test can play the shell's drop events.
class DropTransport implements Transport {
  listeners = new Map<number, { event: string; handler: (event: BridgeEvent) => void }>();
  next = 0;
  invoke(): Promise<unknown> {
    return Promise.resolve(null);
  }
  async listen(event: string, handler: (event: BridgeEvent) => void): Promise<Unlisten> {
    const id = this.next++;
    this.listeners.set(id, { event, handler });
    return () => {
      this.listeners.delete(id);
    };
  }
  emit(event: string, payload: unknown) {
    for (const entry of [...this.listeners.values()]) if (entry.event === event) entry.handler({ event, payload });
  }
}

const page = mountEachTest({ fakeTimers: true });
let sent: WebPageAction[];
let transport: DropTransport;
const dispatch = (action: WebPageAction) => sent.push(action);

beforeEach(() => {
  sent = [];
  transport = new DropTransport();
});

async function show(content: SidepanelState["content"], language: Language = { t: "en" }) {
  await act(async () => {
    page.root.render(inPage(<SidepanelContent content={content} />, dispatch, language, transport));
  });
}

const $ = <T extends Element = HTMLElement>(selector: string) => page.container.querySelector(selector) as T;
const $$ = (selector: string) => Array.from(page.container.querySelectorAll(selector));

// Changes an input the way a user does, so that React sees the change.
function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("sources panel", () => {
  const sources = (dragAndDropIsEnabled: boolean): SourcesContent => ({
    dragAndDropIsEnabled,
    sources: [
      { fileName: "a.pst", path: "/x/a.pst", status: { t: "loaded" } },
      { fileName: "b.pst", path: "/x/b.pst", status: { t: "failedToLoad", c: { t: "failedToReadHeader", c: { t: "headerBadWVer" } } } },
      { fileName: "c.pst", path: "/x/c.pst", status: { t: "loading" } },
      { fileName: "d.pst", path: "/x/d.pst", status: { t: "failedToLoad", c: { t: "fileNotFound" } } },
    ],
  });

  it("shows each source's badge and error, and a remove button except while loading", async () => {
    await show({ t: "sources", c: sources(true) });
    const entries = $$(".source-entry");
    expect(entries.map((e) => e.querySelector(".source-badge")?.textContent)).toEqual(["Loaded", "Failed", "Loading", "Failed"]);
    expect(entries.map((e) => e.querySelector(".source-remove") !== null)).toEqual([true, true, false, true]);
    expect(entries.map((e) => e.querySelector(".source-error")?.textContent ?? null)).toEqual([
      null,
      "Your file is an ANSI PST. Velmor only supports Unicode PST files. Older ANSI PST files are not yet supported.",
      null,
      "An error occurred while reading your file. Please make sure your file is a valid PST file.",
    ]);
    act(() => (entries[1].querySelector(".source-remove") as HTMLButtonElement).click());
    act(() => $<HTMLButtonElement>(".sources-add").click());
    expect(sent).toEqual([{ t: "removePstFile", c: { path: "/x/b.pst" } }, { t: "loadPstFilesFromFileExplorer" }]);
  });

  it("offers a line break after each dot, hyphen and underscore of a file name, and only there", async () => {
    await show({ t: "sources", c: { dragAndDropIsEnabled: true, sources: [{ fileName: "ten-thousand.my_box.pst", path: "/x/t.pst", status: { t: "loaded" } }] } });
    const name = $(".source-file-name");
    expect(name.textContent).toBe("ten-thousand.my_box.pst");
    expect(name.innerHTML).toBe("ten-<wbr>thousand.<wbr>my_<wbr>box.<wbr>pst");
  });

  it("shows the hint in French when there is no source", async () => {
    await show({ t: "sources", c: { dragAndDropIsEnabled: true, sources: [] } }, { t: "fr" });
    expect($(".sources-hint").textContent).toBe(
      "Pour ajouter de nouvelles sources, glissez-déposez votre ou vos fichiers PST ici ou bien cliquez sur le bouton Ajouter.",
    );
    expect($(".sources-hint b").textContent).toBe("vos fichiers PST");
  });

  it("sends dropped paths in their order only while drops are enabled and the panel is shown", async () => {
    await show({ t: "sources", c: sources(true) });
    act(() => transport.emit(DRAG_DROP_EVENT, { paths: ["/d/2.pst", "/d/1.pst"], position: { x: 3, y: 4 } }));
    expect(sent).toEqual([{ t: "loadPstFilesFromDragAndDrop", c: { filePaths: ["/d/2.pst", "/d/1.pst"] } }]);

    await show({ t: "sources", c: sources(false) }); // a pop-up is open
    act(() => transport.emit(DRAG_DROP_EVENT, { paths: ["/d/3.pst"] }));
    await show({ t: "filters", c: { query: QUERY } });
    act(() => transport.emit(DRAG_DROP_EVENT, { paths: ["/d/4.pst"] }));
    expect(sent).toHaveLength(1);
    expect(transport.listeners.size).toBe(0);
  });
});

const QUERY: FilterQuery = {
  subject: "",
  body: "",
  senderName: "",
  recipientName: "",
  fromDeliveryTime: "",
  toDeliveryTime: "",
  incorectDeliveryTimeRange: false,
  attachmentFileName: "",
  searchMode: { t: "regular" },
};

describe("filters panel", () => {
  const input = (field: string) => $<HTMLInputElement>(`input[data-field="${field}"]`);
  const queries = () => sent.map((action) => (action.c as { query: FilterQuery }).query);

  it("sends one query 300 ms after the last of three quick keys", async () => {
    await show({ t: "filters", c: { query: QUERY } });
    type(input("subject"), "a");
    act(() => vi.advanceTimersByTime(100));
    type(input("subject"), "ab");
    act(() => vi.advanceTimersByTime(100));
    type(input("subject"), "abc");
    act(() => vi.advanceTimersByTime(299));
    expect(sent).toEqual([]);
    act(() => vi.advanceTimersByTime(1));
    expect(sent).toEqual([{ t: "updateFilterQuery", c: { query: { ...QUERY, subject: "abc" } } }]);
  });

  it("keeps every field edited in quick succession, even after the panel closes", async () => {
    await show({ t: "filters", c: { query: { ...QUERY, body: "kept", incorectDeliveryTimeRange: true } } });
    type(input("subject"), "one");
    type(input("senderName"), "two");
    type(input("attachmentFileName"), "three");
    await show({ t: "views", c: { selectedView: { t: "inbox" } } });
    act(() => vi.advanceTimersByTime(300));
    expect(queries()).toEqual([
      { ...QUERY, subject: "one", senderName: "two", attachmentFileName: "three", body: "kept", incorectDeliveryTimeRange: true },
    ]);
  });

  it("sends picked days as midnight UTC, and the reset button empties both and disables itself", async () => {
    await show({ t: "filters", c: { query: { ...QUERY, toDeliveryTime: "2024-06-01T00:00:00+02:00" } } });
    expect(input("toDeliveryTime").value).toBe("2024-06-01");
    type(input("fromDeliveryTime"), "2024-05-03");
    act(() => vi.advanceTimersByTime(300));
    expect(queries().at(-1)).toMatchObject({ fromDeliveryTime: "2024-05-03T00:00:00.000Z", toDeliveryTime: "2024-06-01T00:00:00+02:00" });

    const reset = $<HTMLButtonElement>(".filter-reset");
    expect(reset.disabled).toBe(false);
    act(() => reset.click());
    act(() => vi.advanceTimersByTime(300));
    expect(queries().at(-1)).toMatchObject({ fromDeliveryTime: "", toDeliveryTime: "" });
    expect(reset.disabled).toBe(true);
    expect(input("fromDeliveryTime").value).toBe("");
  });

  it("switches the mode and shows the back end's date warning", async () => {
    await show({ t: "filters", c: { query: QUERY } });
    const mode = $<HTMLButtonElement>(".filter-mode");
    expect(mode.textContent).toBe("Case Sensitive");
    expect($(".filter-warning")).toBeNull();
    act(() => mode.click());
    act(() => vi.advanceTimersByTime(300));
    expect(queries()).toEqual([{ ...QUERY, searchMode: { t: "caseInsensitive" } }]);
    expect(mode.textContent).toBe("Case Insensitive");

    await show({ t: "filters", c: { query: { ...QUERY, incorectDeliveryTimeRange: true } } });
    expect($(".filter-warning").textContent).toBe(
      "Attention, your dates are not valid. The left date must be earlier than the right one.",
    );
  });
});

describe("views, settings and exporters panels", () => {
  it.each<[SidepanelState["content"], string, WebPageAction]>([
    [{ t: "views", c: { selectedView: { t: "timeline" } } }, "[data-view=participants]", { t: "selectView", c: { view: { t: "participants" } } }],
    [{ t: "views", c: { selectedView: { t: "timeline" } } }, "[data-view=timeline]", { t: "selectView", c: { view: { t: "timeline" } } }],
    [{ t: "settings", c: { language: { t: "en" } } }, "[data-language=fr]", { t: "changeLanguage", c: { language: { t: "fr" } } }],
    [{ t: "settings", c: { language: { t: "en" } } }, ".panel-choice.full", { t: "openVaultInFileManager" }],
    [{ t: "exporters", c: { dummy: true } }, ".panel-choice", { t: "openPopUp", c: { popUp: { t: "exportersPstCompressor" } } }],
  ])("%j: %s sends %j", async (content, selector, action) => {
    await show(content);
    act(() => $<HTMLButtonElement>(selector).click());
    expect(sent).toEqual([action]);
  });

  it("marks the selected view and language", async () => {
    await show({ t: "views", c: { selectedView: { t: "timeline" } } }, { t: "fr" });
    expect($$(".panel-choice.selected").map((b) => b.textContent)).toEqual(["Chronologie"]);
    await show({ t: "settings", c: { language: { t: "fr" } } }, { t: "fr" });
    expect($$(".panel-choice.selected").map((b) => b.textContent)).toEqual(["Français"]);
    expect($(".panel-title").textContent).toBe("Paramètres");
  });
});
