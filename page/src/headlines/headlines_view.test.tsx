import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { inPage, mountEachTest, silentTransport } from "../test_page";
import { Transport } from "../transport";
import { WebPageAction } from "../types";
import { barWidthInPercent, HeadlinesView, ItemRow, mirrorText, orderedSender } from "./headlines_view";
import { HeadlinesItem, HeadlinesWebPageState } from "./types";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const re: HeadlinesItem = {
  key: "re",
  count: 10,
  words: [
    { word: "RE", count: 6 },
    { word: "Re", count: 3 },
    { word: "re", count: 1 },
  ],
};
const budget: HeadlinesItem = { key: "budget", count: 5, words: [{ word: "budget", count: 5 }] };
const plan: HeadlinesItem = { key: "plan", count: 2, words: [{ word: "Plan", count: 2 }] };

function state(extra: Partial<HeadlinesWebPageState> = {}): HeadlinesWebPageState {
  return {
    itemsAbove: 0,
    itemsBelow: 0,
    scrollTopInPx: 0,
    maxCount: 10,
    maxDigitCount: 2,
    selectedItem: re,
    firstWords: [re, budget, plan],
    secondWords: [budget],
    banList: "",
    ...extra,
  };
}

const page = mountEachTest();
let sent: WebPageAction[];

function render(s: HeadlinesWebPageState, language: "en" | "fr" = "en", transport: Transport = silentTransport) {
  page.render(inPage(<HeadlinesView headlines={s} />, (a) => sent.push(a), { t: language }, transport));
}

// A transport whose command calls are recorded and answered only when the test says so.
function heldTransport() {
  const calls: { args: unknown; answer: () => void }[] = [];
  const transport: Transport = {
    invoke: (_command, args) => new Promise((resolve) => calls.push({ args, answer: () => resolve(undefined) })),
    listen: () => new Promise(() => {}),
  };
  return { transport, calls };
}

const flush = () => act(async () => {});

const $ = (selector: string) => page.container.querySelector(selector) as HTMLElement;
const $$ = (selector: string) => Array.from(page.container.querySelectorAll(selector)) as HTMLElement[];

beforeEach(() => {
  sent = [];
});

afterEach(() => {
  vi.useRealTimers();
});

// Types into a React-controlled text area as a user would: the native value setter, then an input event.
function type(area: HTMLTextAreaElement, text: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
  act(() => {
    setter.call(area, text);
    area.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("the growing text area", () => {
  it("mirrors every line with a line break after it, so a last empty line has its height", () => {
    const cases: [string, string][] = [
      ["", "\n"],
      ["re", "re\n"],
      ["re\nfw\nthe", "re\nfw\nthe\n"],
      ["re\n", "re\n\n"],
    ];
    for (const [text, mirror] of cases) expect(mirrorText(text)).toBe(mirror);
  });

  it("sends the whole text on every change, one after the other, and the mirror follows it", async () => {
    const { transport, calls } = heldTransport();
    render(state({ banList: "re" }), "en", transport);
    const area = $("textarea") as HTMLTextAreaElement;
    expect(area.value).toBe("re");
    expect(area.getAttribute("spellcheck")).toBe("false");
    expect(area.placeholder).toBe("list your words separated by one or more spaces");
    const texts = ["re ", "re f", "re fw", "re fw\n", "re fw\nt"];
    for (const text of texts) type(area, text);
    expect($("[data-testid=growing-mirror]").textContent).toBe("re fw\nt\n");
    // Each text waits for the back end's answer to the one before, so they arrive in the order typed.
    for (let k = 0; k < texts.length; k++) {
      await flush();
      expect(calls).toHaveLength(k + 1);
      calls[k].answer();
    }
    expect(calls.map((c) => c.args)).toEqual(
      texts.map((banList) => ({ action: { t: "headlinesUpdateBanList", c: { banList } } })),
    );
  });

  it("keeps the user's text when a later state carries another ban list", () => {
    render(state({ banList: "re" }));
    type($("textarea") as HTMLTextAreaElement, "re fw");
    render(state({ banList: "re" }));
    expect(($("textarea") as HTMLTextAreaElement).value).toBe("re fw");
  });
});

describe("the ordered sender", () => {
  it("sends at once when idle, keeps going after a failure", async () => {
    const seen: string[] = [];
    const send = orderedSender((text) => {
      seen.push(text);
      return text === "a" ? Promise.reject(new Error("refused")) : Promise.resolve();
    });
    send("a");
    send("b");
    await flush();
    expect(seen).toEqual(["a", "b"]);
  });
});

describe("rows", () => {
  it("draw a bar in proportion to the maximum count", () => {
    expect(barWidthInPercent(5, 10)).toBe(50);
    expect(barWidthInPercent(10, 10)).toBe(100);
    expect(barWidthInPercent(0, 0)).toBe(0);
    page.render(inPage(<ItemRow item={budget} maxCount={10} maxDigitCount={3} selectable={false} />, () => {}));
    expect($("[data-testid=row-bar]").style.width).toBe("50%");
    expect($(".headlines-count").style.width).toBe("36px");
  });

  it("show the count, then every written form with its count, separated by bullets, the first one bold", () => {
    page.render(inPage(<ItemRow item={re} maxCount={10} maxDigitCount={2} selectable={false} />, () => {}));
    const front = $(".headlines-row-front");
    expect(front.textContent).toBe("10RE6•Re3•re1");
    expect($$(".headlines-bullet")).toHaveLength(2);
    expect($$(".headlines-word-first").map((w) => w.textContent)).toEqual(["RE"]);
    expect($$(".headlines-word-count").map((w) => w.textContent)).toEqual(["6", "3", "1"]);
  });
});

describe("the headlines view", () => {
  it("lists the first words, marks the selected one and selects a word on mouse press", () => {
    render(state());
    const rows = $$("[data-testid=first-word-row]");
    expect(rows.map((r) => r.querySelector(".headlines-word-first")!.textContent)).toEqual(["RE", "budget", "Plan"]);
    expect(rows.map((r) => r.classList.contains("headlines-row-selected"))).toEqual([true, false, false]);
    act(() => rows[1].dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    act(() => rows[0].dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(sent).toEqual([
      { t: "headlinesSelectKey", c: { selectedKey: "budget" } },
      { t: "headlinesSelectKey", c: { selectedKey: "re" } },
    ]);
  });

  it("shows the selected word's forms and its second words, which react to nothing", () => {
    render(state());
    expect($("[data-testid=selected-words]").textContent).toBe("RE•Re•re");
    const second = $$("[data-testid=second-word-row]");
    expect(second).toHaveLength(1);
    act(() => second[0].dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(sent).toEqual([]);
    render(state({ selectedItem: null, secondWords: [] }));
    expect($("[data-testid=selected-words]").textContent).toBe("");
    expect($$("[data-testid=second-word-row]")).toHaveLength(0);
  });

  it("stands in spacers for the rows above and below the window", () => {
    render(state({ itemsAbove: 20, itemsBelow: 7 }));
    const column = $(".headlines-first-column");
    const spacers = Array.from(column.children).filter((c) => (c as HTMLElement).style.height !== "");
    expect(spacers.map((s) => (s as HTMLElement).style.height)).toEqual(["480px", "168px"]);
  });

  it("restores its scroll offset on mount and reports scrolling through a throttle", () => {
    vi.useFakeTimers();
    render(state({ scrollTopInPx: 120 }));
    const view = $(".headlines-view");
    expect(view.scrollTop).toBe(120);
    for (const top of [130, 140, 150]) {
      view.scrollTop = top;
      act(() => view.dispatchEvent(new Event("scroll")));
    }
    act(() => vi.advanceTimersByTime(150));
    const scrolls = sent.filter((a) => a.t === "headlinesUpdateScrollTopInPx");
    expect(scrolls.at(-1)).toEqual({ t: "headlinesUpdateScrollTopInPx", c: { scrollTopInPx: 150 } });
    expect(scrolls.length).toBeLessThan(3);
  });

  it("speaks French", () => {
    render(state(), "fr");
    expect($(".headlines-ban-label").textContent).toBe("Mots à ignorer");
    expect(($("textarea") as HTMLTextAreaElement).placeholder).toBe("listez vos mots séparés par un ou des espaces");
    expect($$(".headlines-title").map((t) => t.textContent)).toEqual(["Dictionnaire de fréquence", "Co-occurrence"]);
    expect($(".headlines-subtitle").textContent).toBe("Mots les plus fréquemment utilisés dans les objets des emails.");
  });
});
