import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it, vi } from "vitest";

import { BridgeEvent, Transport, Unlisten, WEB_PAGE_STATE_HAS_CHANGED } from "./transport";
import { RootWebPageState } from "./types";
import { WebPageRoot } from "./web_page_root";
import { mountEachTest } from "./test_page";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const STATE: RootWebPageState = {
  popUp: { t: "disclaimer" },
  sidepanel: { scrollTopInPx: 0, widthInPx: 275, content: { t: "sources", c: { dragAndDropIsEnabled: false, sources: [] } } },
  mainpanel: { t: "home", c: { velmorVersion: "1.0.5" } },
  language: { t: "en" },
};

// A transport whose answers the test controls.
class FakeTransport implements Transport {
  calls: { command: string; args?: Record<string, unknown> }[] = [];
  listeners = new Map<string, (event: BridgeEvent) => void>();
  unlistened: string[] = [];
  states: (RootWebPageState | Error)[] = [];
  listenGate: Promise<void> = Promise.resolve();

  invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ command, args });
    if (command !== "get_web_page_state") return Promise.resolve(null);
    const next = this.states.shift() ?? STATE;
    return next instanceof Error ? Promise.reject(next) : Promise.resolve(next);
  }

  async listen(event: string, handler: (event: BridgeEvent) => void): Promise<Unlisten> {
    await this.listenGate;
    this.listeners.set(event, handler);
    return () => {
      this.unlistened.push(event);
      this.listeners.delete(event);
    };
  }

  fetches() {
    return this.calls.filter((c) => c.command === "get_web_page_state").length;
  }
}

const page = mountEachTest({ fakeTimers: true });


async function flush() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

describe("WebPageRoot", () => {
  it("renders nothing until the first state, then the frame with the disclaimer and the home panel", async () => {
    const transport = new FakeTransport();
    act(() => page.root.render(<WebPageRoot transport={transport} />));
    expect(transport.fetches()).toBe(1);
    await flush();
    expect(page.container.querySelector(".disclaimer-title")?.textContent).toBe("Welcome to Velmor!");
    expect(page.container.querySelector(".home-panel")?.textContent).toBe("Velmor\u00a0v1.0.5");
  });

  it("refetches once 33 ms after a burst of change events", async () => {
    const transport = new FakeTransport();
    act(() => page.root.render(<WebPageRoot transport={transport} />));
    await flush();
    const notify = transport.listeners.get(WEB_PAGE_STATE_HAS_CHANGED)!;
    for (let i = 0; i < 10; i++) notify({ event: WEB_PAGE_STATE_HAS_CHANGED, payload: null });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(32);
    });
    expect(transport.fetches()).toBe(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(transport.fetches()).toBe(2);
  });

  it("keeps the shown state when a fetch fails, and sends actions as {action}", async () => {
    const transport = new FakeTransport();
    transport.states = [STATE, new Error("gone")];
    act(() => page.root.render(<WebPageRoot transport={transport} />));
    await flush();
    transport.listeners.get(WEB_PAGE_STATE_HAS_CHANGED)!({ event: WEB_PAGE_STATE_HAS_CHANGED, payload: null });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(40);
    });
    expect(page.container.querySelector(".disclaimer")).not.toBeNull();
    act(() => (page.container.querySelector(".disclaimer-button") as HTMLButtonElement).click());
    expect(transport.calls.at(-1)).toEqual({ command: "dispatch_web_page_action", args: { action: { t: "closePopUp" } } });
  });

  it("removes a listener whose subscription completes after the unmount", async () => {
    const transport = new FakeTransport();
    let open!: () => void;
    transport.listenGate = new Promise((resolve) => (open = resolve));
    act(() => page.root.render(<WebPageRoot transport={transport} />));
    act(() => page.root.unmount());
    open();
    await flush();
    expect(transport.unlistened).toEqual([WEB_PAGE_STATE_HAS_CHANGED]);
    page.root = createRoot(page.container);
  });
});

describe("SidepanelSelector", () => {
  it("closes the side panel from the selected button and opens another panel from any other", async () => {
    const transport = new FakeTransport();
    act(() => page.root.render(<WebPageRoot transport={transport} />));
    await flush();
    const buttons = [...page.container.querySelectorAll<HTMLButtonElement>(".sidepanel-selector-button")];
    expect(buttons.map((b) => b.textContent)).toEqual(["Sources", "Filters", "Views", "Exporters", "Settings"]);
    expect(buttons[0].classList.contains("selected")).toBe(true);
    act(() => buttons[0].click());
    expect(transport.calls.at(-1)?.args).toEqual({ action: { t: "selectSidepanel", c: { sidepanel: null } } });
    act(() => buttons[4].click());
    expect(transport.calls.at(-1)?.args).toEqual({ action: { t: "selectSidepanel", c: { sidepanel: { t: "settings" } } } });
  });
});
