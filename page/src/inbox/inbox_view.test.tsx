import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";

import { WebPageAction } from "../types";
import { InboxView } from "./inbox_view";
import { inPage, mountEachTest } from "../test_page";
import { FolderContent, InboxWebPageState, MessageContent, MessageContentSuccess } from "./types";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const NBSP = "\u00a0";

function message(uuid: string, extra: Partial<MessageContentSuccess> = {}): MessageContentSuccess {
  return {
    uuid,
    class: "IPM.Note",
    subject: "Here is a sample message",
    from: "Terry Mahaffey",
    canChangeBodyFavoriteVersion: false,
    body: { t: "text", c: "hello" },
    messageDeliveryTime: "2010-03-15T17:12:07.951519700+00:00",
    displayTo: ["Terry Mahaffey"],
    displayCc: [],
    displayBcc: [],
    messageSize: 106589,
    importance: { t: "normal" },
    sensitivity: { t: "normal" },
    attachments: [],
    messageColor: null,
    ...extra,
  };
}

function inbox(folder: FolderContent, selected: MessageContent, openAttachmentError: { t: string } | null = null): InboxWebPageState {
  return {
    hierarchy: {
      widthInPx: 275,
      scrollTopInPx: 0,
      scrollLeftInPx: 0,
      selectedFolderUuid: "f2",
      nodes: [
        { t: "pst", c: { uuid: "p1", name: "one.pst", index: 0, revIndex: 1 } },
        { t: "folder", c: { uuid: "f1", name: "Quiet", messageCount: 0, depth: 1, redMessageCount: 0, blueMessageCount: 0 } },
        { t: "folder", c: { uuid: "f2", name: "Inbox", messageCount: 3, depth: 2, redMessageCount: 2, blueMessageCount: 1 } },
        { t: "pst", c: { uuid: "p2", name: "two.pst", index: 1, revIndex: 0 } },
      ],
    },
    selectedFolder: { widthInPx: 275, scrollTopInPx: 0, triggerScrollReset: "f2", content: folder },
    selectedMessage: { scrollTopInPx: 0, triggerScrollReset: null, content: selected },
    openAttachmentError,
  };
}

const page = mountEachTest();
let sent: WebPageAction[];

function render(state: InboxWebPageState, language: "en" | "fr" = "en") {
  act(() => page.root.render(inPage(<InboxView inbox={state} />, (a) => sent.push(a), { t: language })));
}

function press(selector: string, event: "mousedown" | "click" = "mousedown") {
  const element = page.container.querySelector(selector);
  expect(element, selector).not.toBeNull();
  act(() => {
    element!.dispatchEvent(new MouseEvent(event, { bubbles: true }));
  });
}

beforeEach(() => {
  sent = [];
});

describe("hierarchy column", () => {
  it("draws PST rows sticky by index, folder rows indented with badges red, green, blue, and the selection", () => {
    render(inbox({ t: "empty" }, { t: "empty" }));
    const psts = page.container.querySelectorAll<HTMLElement>(".hierarchy-pst-row");
    expect([...psts].map((p) => [p.textContent, p.style.top, p.style.bottom])).toEqual([
      ["one.pst", "0px", "24px"],
      ["two.pst", "24px", "0px"],
    ]);
    const quiet = page.container.querySelector<HTMLElement>('[data-folder-id="id-f1"]')!;
    const inboxRow = page.container.querySelector<HTMLElement>('[data-folder-id="id-f2"]')!;
    expect([quiet.style.opacity, quiet.style.paddingLeft, quiet.querySelectorAll(".count-badge").length]).toEqual(["0.6", "32px", 0]);
    expect(inboxRow.style.paddingLeft).toBe("56px");
    expect([...inboxRow.querySelectorAll(".count-badge")].map((b) => b.className + ":" + b.textContent)).toEqual([
      "count-badge red:2",
      "count-badge green:3",
      "count-badge blue:1",
    ]);
    expect(page.container.querySelectorAll(".hierarchy-folder-row.selected")).toHaveLength(1);
    expect(inboxRow.classList.contains("selected")).toBe(true);
    press('[data-folder-id="id-f1"]');
    expect(sent).toEqual([{ t: "inboxSelectFolder", c: { folderUuid: "f1" } }]);
  });
});

describe("folder column", () => {
  it.each([
    [{ t: "empty" } as FolderContent, "en", "No folder is currently selected."],
    [{ t: "loading" } as FolderContent, "fr", "Chargement du dossier en cours..."],
    [{ t: "error", c: { t: "folderNotFound" } } as FolderContent, "en", 'An error occurred:{"t":"folderNotFound"}'],
    [{ t: "success", c: { selectedMessageUuid: null, name: "Inbox", messages: [], itemsAbove: 0, itemsBelow: 0 } } as FolderContent, "en", 'The folder "Inbox" does not contain any messages.'],
    [{ t: "success", c: { selectedMessageUuid: null, name: "Boîte", messages: [], itemsAbove: 0, itemsBelow: 0 } } as FolderContent, "fr", `Le dossier «${NBSP}Boîte${NBSP}» ne contient pas de messages.`],
  ] as const)("%j in %s shows its text", (content, language, text) => {
    render(inbox(content, { t: "empty" }), language);
    expect(page.container.querySelector(".inbox-folder-column")!.textContent).toBe(text);
  });

  it("renders the sent window between spacers counted at the rows' real height, border included", () => {
    const messages = [
      { uuid: "m1", class: null, subject: null, from: null, preview: null, messageDeliveryTime: null, messageColor: null },
      { uuid: "m2", class: "IPM.Note", subject: "Hi", from: "Ann", preview: "  \n body text \n", messageDeliveryTime: "2001-01-02T03:04:05+00:00", messageColor: { t: "red" } as const },
    ];
    render(inbox({ t: "success", c: { selectedMessageUuid: "m2", name: "Inbox", messages, itemsAbove: 30, itemsBelow: 7 } }, { t: "empty" }));
    const list = page.container.querySelector(".message-list")!;
    const spacers = [list.firstElementChild as HTMLElement, list.lastElementChild as HTMLElement];
    expect(spacers.map((s) => s.style.height)).toEqual([`${129 * 30}px`, `${129 * 7}px`]);

    const rows = [...page.container.querySelectorAll<HTMLElement>(".message-row")];
    expect(rows.map((r) => r.getAttribute("message-id"))).toEqual(["id-m1", "id-m2"]);
    const lines = (row: HTMLElement) => [...row.querySelectorAll(".message-row-line")].map((l) => l.textContent);
    expect(lines(rows[0])).toEqual(["(No sender)(invalid date)", "(No subject)", "(No body)", NBSP]);
    expect(lines(rows[1]).slice(1)).toEqual(["Hi", "body text", "IPM.Note"]);
    expect(rows.map((r) => r.className)).toEqual(["message-row green", "message-row red selected"]);

    press('[message-id="id-m1"]');
    expect(sent).toEqual([{ t: "inboxSelectMessage", c: { messageUuid: "m1" } }]);
  });
});

describe("message column", () => {
  const folder: FolderContent = { t: "empty" };

  it.each([
    [null, [["Red", { t: "red" }], ["Blue", { t: "blue" }]]],
    [{ t: "red" }, [["Red", null]]],
    [{ t: "blue" }, [["Blue", null]]],
  ] as const)("the colour bar of a message coloured %j offers %j", (color, buttons) => {
    render(inbox(folder, { t: "success", c: message("m1", { messageColor: color }) }));
    const shown = [...page.container.querySelectorAll(".color-bar-button")];
    expect(shown.map((b) => b.textContent)).toEqual(buttons.map(([label]) => label));
    shown.forEach((button) => act(() => button.dispatchEvent(new MouseEvent("click", { bubbles: true }))));
    expect(sent).toEqual(buttons.map(([, next]) => ({ t: "inboxChangeMessageColor", c: { messageUuid: "m1", color: next } })));
  });

  it("lists only attachments with a name and a size, with their icon and size, and opens them by uuid", () => {
    const attachments = [
      { uuid: "a0", fileName: null, size: 10 },
      { uuid: "a1", fileName: "leah_t~1.jpg", size: 96808 },
      { uuid: "a2", fileName: "notes.txt", size: 999 },
      { uuid: "a3", fileName: "x.pdf", size: null },
    ];
    render(inbox(folder, { t: "success", c: message("m1", { attachments }) }, { t: "failedToOpenTmpFile" }));
    const chips = [...page.container.querySelectorAll(".attachment-chip")];
    expect(chips.map((c) => [c.textContent, c.querySelector("img")?.getAttribute("src") ?? null])).toEqual([
      ["leah_t~1.jpg (96 KB)", "/file_icons/jpg.svg"],
      ["notes.txt (999 B)", null],
    ]);
    expect(page.container.querySelector(".attachment-error-box")!.textContent).toBe(
      'An error occurred while opening the attachment:{"t":"failedToOpenTmpFile"}X',
    );
    press(".attachment-chip");
    press(".attachment-error-close", "click");
    expect(sent).toEqual([{ t: "inboxOpenAttachment", c: { attachmentUuid: "a1" } }, { t: "inboxCloseOpenAttachmentErrorPopUp" }]);
  });

  it("shows the attachments line but no error box when no attachment has a chip", () => {
    const attachments = [{ uuid: "a0", fileName: null, size: null }];
    render(inbox(folder, { t: "success", c: message("m1", { attachments }) }, { t: "attachmentNotFound" }));
    expect(page.container.querySelector(".attachments-grid")!.textContent).toBe("Attachment(s):");
    expect(page.container.querySelector(".attachment-error-box")).toBeNull();
  });

  it("inserts an HTML body cleaned, with the version switch on the html side", () => {
    const html = '<p>Hello <a href="https://example.com/">link</a></p><img src="x" onerror="window.__ran=1"><script>window.__ran=2</script>';
    render(inbox(folder, { t: "success", c: message("m1", { body: { t: "html", c: html }, canChangeBodyFavoriteVersion: true }) }));
    const body = page.container.querySelector(".message-body-html")!;
    expect(body.textContent).toBe("Hello link");
    expect(body.querySelector("a")!.hasAttribute("href")).toBe(false);
    expect(body.querySelector("script, [onerror]")).toBeNull();
    expect(page.container.querySelector(".body-version-button.selected")!.textContent).toBe("Html");
    press(".body-version-button.text");
    press(".body-version-button.html");
    expect(sent).toEqual([
      { t: "inboxChangeBodyFavoriteVersion", c: { bodyFavoriteVersion: { t: "text" } } },
      { t: "inboxChangeBodyFavoriteVersion", c: { bodyFavoriteVersion: { t: "html" } } },
    ]);
  });

  it("shows the header, recipients (blank names left out) and badges in French", () => {
    const c = message("m1", {
      body: { t: "none" },
      displayCc: ["A", " ", "B"],
      displayBcc: ["\0"],
      importance: { t: "high" },
      sensitivity: { t: "private" },
      messageSize: null,
      messageDeliveryTime: null,
      class: null,
    });
    render(inbox(folder, { t: "success", c }), "fr");
    expect(page.container.querySelector(".message-header-first")!.textContent).toBe("Terry Mahaffey0 o(date invalide)");
    expect([...page.container.querySelectorAll(".level-badge")].map((b) => b.textContent)).toEqual(["Importance haute", "Privé"]);
    expect(page.container.querySelector(".recipients-grid")!.textContent).toBe(`À${NBSP}:Terry MahaffeyCc${NBSP}:AB`);
    expect(page.container.querySelector(".message-body-none")!.textContent).toBe("(Ce message n'a pas de corps)");
    expect(page.container.querySelector(".body-version-switch")).toBeNull();
  });

  it.each([
    [{ t: "error", c: { t: "messageNotFound" } } as MessageContent, 'An error occurred while loading the message:{"t":"messageNotFound"}'],
    [{ t: "loading" } as MessageContent, ""],
    [{ t: "empty" } as MessageContent, ""],
  ])("%j shows %j", (content, text) => {
    render(inbox(folder, content));
    expect(page.container.querySelector(".inbox-message-scroll")!.textContent).toBe(text);
  });
});

describe("scroll positions", () => {
  const success = (c: MessageContentSuccess): MessageContent => ({ t: "success", c });
  const withScroll = (hierarchyTop: number, folderTop: number, folderTrigger: string, messageTop: number, messageTrigger: string) => {
    const state = inbox({ t: "empty" }, success(message(messageTrigger)));
    state.hierarchy.scrollTopInPx = hierarchyTop;
    state.selectedFolder = { ...state.selectedFolder, scrollTopInPx: folderTop, triggerScrollReset: folderTrigger };
    state.selectedMessage = { ...state.selectedMessage, scrollTopInPx: messageTop, triggerScrollReset: messageTrigger };
    return state;
  };
  const tops = () =>
    [".inbox-hierarchy-column", ".inbox-folder-column", ".inbox-message-scroll"].map((s) => page.container.querySelector(s)!.scrollTop);

  it("are restored at mount, then only from 0 (hierarchy) or when the selection changes (folder, message)", () => {
    render(withScroll(50, 300, "f2", 40, "m1"));
    expect(tops()).toEqual([50, 300, 40]);

    // The user scrolls; later states carrying other offsets but the same selection leave that alone.
    for (const s of [".inbox-hierarchy-column", ".inbox-folder-column", ".inbox-message-scroll"]) page.container.querySelector(s)!.scrollTop = 80;
    render(withScroll(10, 0, "f2", 0, "m1"));
    expect(tops()).toEqual([80, 80, 80]);

    // A hierarchy back at 0 takes the state's offset; a new folder or message restores theirs.
    page.container.querySelector(".inbox-hierarchy-column")!.scrollTop = 0;
    render(withScroll(30, 0, "f3", 0, "m2"));
    expect(tops()).toEqual([30, 0, 0]);
  });

  it("are reported through one throttle per page.container", () => {
    vi.useFakeTimers();
    try {
      render(withScroll(0, 0, "f2", 0, "m1"));
      for (const [s, top] of [[".inbox-hierarchy-column", 11], [".inbox-folder-column", 22], [".inbox-message-scroll", 33]] as const) {
        const element = page.container.querySelector(s)!;
        element.scrollTop = top;
        act(() => {
          element.dispatchEvent(new Event("scroll", { bubbles: true }));
        });
      }
      act(() => {
        vi.advanceTimersByTime(100);
      });
      expect(sent).toEqual(
        expect.arrayContaining([
          { t: "inboxUpdateHierarchyScrollTopInPx", c: { scrollTopInPx: 11 } },
          { t: "inboxUpdateHierarchyScrollLeftInPx", c: { scrollLeftInPx: 0 } },
          { t: "inboxUpdateSelectedFolderScrollTopInPx", c: { scrollTopInPx: 22 } },
          { t: "inboxUpdateSelectedMessageScrollTopInPx", c: { scrollTopInPx: 33 } },
        ]),
      );
      expect(sent).toHaveLength(4);
    } finally {
      vi.useRealTimers();
    }
  });
});
