import { act } from "react";
import { beforeEach, describe, expect, it } from "vitest";

import { PopUpLayer } from "../frame/pop_up_layer";
import { HomePanel } from "../panels/home_panel";
import { Language, PopUpState, WebPageAction } from "../types";
import { inPage, mountEachTest } from "../test_page";
import type { CompactorState } from "./types";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const page = mountEachTest();
let sent: WebPageAction[];
const dispatch = (action: WebPageAction) => sent.push(action);

beforeEach(() => {
  sent = [];
});

function show(popUp: PopUpState, language: Language = { t: "en" }) {
  act(() => page.root.render(inPage(<PopUpLayer popUp={popUp} />, dispatch, language)));
}
const $ = <T extends Element = HTMLElement>(selector: string) => page.container.querySelector(selector) as T;
const release = (key: string) => act(() => document.dispatchEvent(new KeyboardEvent("keyup", { key, bubbles: true })));
const press = (key: string) => act(() => document.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true })));

const initial = (shouldDeleteRedMessages: boolean): PopUpState => ({
  t: "exportersPstCompressor",
  c: { t: "initial", c: { psts: [{ pstUuid: "u-a", fileName: "a.pst" }, { pstUuid: "u-b", fileName: "b.pst" }], shouldDeleteRedMessages } },
});
const loading = (done: number, total: number): PopUpState => ({ t: "exportersPstCompressor", c: { t: "loading", c: { done, total } } });

describe("disclaimer", () => {
  it("shows both sentences in French and closes on the release of Enter or Escape", () => {
    show({ t: "disclaimer" }, { t: "fr" });
    expect($$text(".disclaimer-sentence")).toEqual([
      "Velmor est fourni gratuitement, en l\u2019état, sans aucune garantie.",
      "L\u2019auteur ne peut être tenu responsable d\u2019aucun dommage lié à son utilisation.",
    ]);
    press("Enter");
    expect(sent).toEqual([]);
    release("Enter");
    release("Escape");
    release("a");
    expect(sent).toEqual([{ t: "closePopUp" }, { t: "closePopUp" }]);
  });
});

function $$text(selector: string) {
  return Array.from(page.container.querySelectorAll(selector)).map((e) => e.textContent);
}

describe("compactor pop-up", () => {
  it("initial: highlights the chosen answer, sends choices and the picked PST, closes on Escape only", () => {
    show(initial(true));
    expect($$text(".compactor-button.choice.selected")).toEqual(["Yes"]);
    act(() => $<HTMLButtonElement>("[data-delete-red=true]").click());
    act(() => $<HTMLButtonElement>("[data-delete-red=false]").click());
    act(() => (page.container.querySelectorAll(".compactor-psts .compactor-button")[1] as HTMLButtonElement).click());
    release("Enter");
    release("Escape");
    act(() => $<HTMLButtonElement>(".compactor-close").click());
    expect(sent).toEqual([
      { t: "exportersPstCompressorSetShouldDeleteRedMessages", c: { shouldDeleteRedMessages: true } },
      { t: "exportersPstCompressorSetShouldDeleteRedMessages", c: { shouldDeleteRedMessages: false } },
      { t: "exportersPstCompressorSelectPst", c: { pstUuid: "u-b" } },
      { t: "closePopUp" },
      { t: "closePopUp" },
    ]);
  });

  it("loading: shows the percentage cell by cell and the bar, with no way to close", () => {
    show(loading(1, 3));
    expect($$text(".compactor-percentage-cell")).toEqual(["3", "3", ".", "3", "3"]);
    expect($(".compactor-close")).toBeNull();
    release("Escape");
    expect(sent).toEqual([]);
    show(loading(0, 0));
    expect($(".compactor-percentage").textContent).toBe("0");
    expect($<HTMLElement>(".compactor-bar-filled").style.width).toBe("0%");
    show(loading(3, 3));
    expect($<HTMLElement>(".compactor-bar-filled").style.width).toBe("100%");
    release("Escape"); // the listener came back only if the state left loading
    expect(sent).toEqual([]);
  });

  it.each<[CompactorState, string, string]>([
    [{ t: "error", c: { error: { t: "failedToMapPst", c: { t: "x" } } } }, "An error occurred during compression:", "Retry"],
    [{ t: "success" }, "Compression completed successfully!", "Perform a new compression"],
  ])("%j: subtitle, restart button, Escape closes", (state, subtitle, button) => {
    show({ t: "exportersPstCompressor", c: state });
    expect($(".compactor-subtitle").textContent).toBe(subtitle);
    if (state.t === "error") expect($(".compactor-error.user-select").textContent).toBe('{"t":"failedToMapPst","c":{"t":"x"}}');
    const restart = $<HTMLButtonElement>(".compactor-end-row .compactor-button");
    expect(restart.textContent).toBe(button);
    act(() => restart.click());
    release("Escape");
    expect(sent).toEqual([{ t: "exportersPstCompressorRestart" }, { t: "closePopUp" }]);
  });
});

describe("home panel", () => {
  it("reads Velmor, a no-break space, v and the version", () => {
    act(() => page.root.render(<HomePanel velmorVersion="1.0.5" />));
    expect($(".logo").textContent).toBe("Velmor\u00a0v1.0.5");
  });
});
