import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";

import { inPage, mountEachTest } from "../test_page";
import { WebPageAction } from "../types";
import { barWidthPercent, ParticipantsView } from "./participants_view";
import { ParticipantRow, ParticipantsWebPageState } from "./types";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const row = (index: number, name: string, receivedMessageCount: number, sentMessageCount: number): ParticipantRow => ({
  name,
  index,
  receivedMessageCount,
  sentMessageCount,
});

function state(extra: Partial<ParticipantsWebPageState> = {}): ParticipantsWebPageState {
  return {
    scrollTopInPx: 0,
    itemsAbove: 0,
    itemsBelow: 0,
    allParticipants: [row(1, "Alice", 8, 2), row(2, "Bob", 0, 5), row(3, "Carol", 1, 0)],
    participantCountDigit: 1,
    maxMessageCount: 8,
    selectedParticipant: null,
    penfriendsOfSomeone: [],
    ...extra,
  };
}

const page = mountEachTest({ fakeTimers: true });
let sent: WebPageAction[];

function render(s: ParticipantsWebPageState, language: "en" | "fr" = "en") {
  page.render(inPage(<ParticipantsView participants={s} />, (a) => sent.push(a), { t: language }));
}

const $ = (selector: string) => page.container.querySelector(selector) as HTMLElement | null;
const $$ = (selector: string) => Array.from(page.container.querySelectorAll<HTMLElement>(selector));
const text = (lines: HTMLElement[]) => lines.map((l) => Array.from(l.children).map((c) => c.textContent));

beforeEach(() => {
  sent = [];
});

describe("barWidthPercent", () => {
  it("is the count against the maximum, and 0 for an empty list", () => {
    expect(barWidthPercent(8, 8)).toBe(100);
    expect(barWidthPercent(2, 8)).toBe(25);
    expect(barWidthPercent(0, 8)).toBe(0);
    expect(barWidthPercent(0, 0)).toBe(0);
  });
});

describe("ParticipantsView", () => {
  it("lists the rows the back end sent between spacers, with their bars", () => {
    render(state({ itemsAbove: 150, itemsBelow: 7, participantCountDigit: 3 }));
    const list = $("[data-testid=participants-list]")!;
    const rows = Array.from(list.querySelectorAll<HTMLElement>(".participants-row"));
    expect(text(rows)).toEqual([
      ["1", "Alice", "8", "2"],
      ["2", "Bob", "0", "5"],
      ["3", "Carol", "1", "0"],
    ]);
    expect(rows[0].style.gridTemplateColumns).toBe("36px minmax(0, 1fr) 20% 20%");
    // The spacers stand in for 150 rows above and 7 below, 24 px each.
    const spacers = Array.from(list.children).filter((c) => !c.classList.contains("participants-sticky") && !c.classList.contains("participants-line"));
    expect(spacers.map((s) => (s as HTMLElement).style.height)).toEqual(["3600px", "168px"]);
    // A count equal to the maximum fills its cell; no sent message: a bar of zero width that still shows 0.
    const [aliceReceived, aliceSent] = ["received", "sent"].map((k) => rows[0].querySelector<HTMLElement>(`[data-testid=bar-${k}]`)!);
    expect(aliceReceived.style.width).toBe("100%");
    expect(aliceSent.style.width).toBe("25%");
    const carolSent = rows[2].querySelector<HTMLElement>("[data-testid=bar-sent]")!;
    expect(carolSent.style.width).toBe("0%");
    expect(carolSent.textContent).toBe("0");
  });

  it("shows an empty detail line and no exchanges while nobody is selected", () => {
    render(state());
    const detail = $("[data-testid=participants-detail]")!;
    expect(detail.querySelector(".participants-title")!.textContent).toBe("Detail of exchanges");
    expect(text(Array.from(detail.querySelectorAll<HTMLElement>(".participants-header")))).toEqual([
      ["", "Name", "Received Message(s)", "Sent Message(s)"],
    ]);
    expect(text(Array.from(detail.querySelectorAll<HTMLElement>(".participants-selected")))).toEqual([["", "", "0", "0"]]);
    expect(detail.querySelectorAll(".participants-penfriend")).toHaveLength(0);
  });

  it("sends a click's name and marks a row selected only when the state names it", () => {
    render(state());
    act(() => $$(".participants-row")[1].click());
    expect(sent).toEqual([{ t: "participantsGetPenfriendsOfSomeone", c: { name: "Bob" } }]);
    expect($$(".participants-row.selected")).toHaveLength(0);

    render(
      state({
        selectedParticipant: row(0, "Bob", 0, 5),
        penfriendsOfSomeone: [row(1, "Alice", 4, 0), row(2, "Carol", 1, 0)],
      }),
    );
    expect($$(".participants-row.selected").map((r) => r.children[1].textContent)).toEqual(["Bob"]);
    // The selected row sends again when clicked; the detail's lines react to nothing.
    act(() => $(".participants-row.selected")!.click());
    act(() => $$(".participants-penfriend")[0].click());
    act(() => $(".participants-selected")!.click());
    expect(sent).toHaveLength(2);
    const detail = $("[data-testid=participants-detail]")!;
    expect(text(Array.from(detail.querySelectorAll<HTMLElement>(".participants-selected, .participants-penfriend")))).toEqual([
      ["", "Bob", "0", "5"],
      ["1", "↳Alice", "4", "0"],
      ["2", "↳Carol", "1", "0"],
    ]);
  });

  it("restores its scroll top only at mount and reports scrolling through a throttle", () => {
    render(state({ scrollTopInPx: 240 }));
    const view = $(".participants-view")!;
    expect(view.scrollTop).toBe(240);
    render(state({ scrollTopInPx: 0 }));
    expect(view.scrollTop).toBe(240);
    for (const top of [250, 260, 270]) {
      view.scrollTop = top;
      act(() => {
        view.dispatchEvent(new Event("scroll"));
      });
    }
    act(() => {
      vi.advanceTimersByTime(100);
    });
    const reports = sent.filter((a) => a.t === "participantsUpdateScrollTopInPx");
    expect(reports).toEqual([{ t: "participantsUpdateScrollTopInPx", c: { scrollTopInPx: 270 } }]);
  });

  it("speaks English and French", () => {
    const titles = () => $$(".participants-title").map((t) => t.textContent);
    const header = () => text($$("[data-testid=participants-list] .participants-header"))[0];
    render(state(), "en");
    expect(titles()).toEqual(["List of participants", "Detail of exchanges"]);
    expect(header()).toEqual(["", "Name", "Received Message(s)", "Sent Message(s)"]);
    render(state(), "fr");
    expect(titles()).toEqual(["Liste des participants", "Détail des échanges"]);
    expect(header()).toEqual(["", "Nom", "Message(s) reçus", "Message(s) envoyé(s)"]);
  });
});
