import { act, useEffect } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it, vi } from "vitest";

import { useBridgeEvent, useLatest, useReportedScrollTop, useResizableWidth } from "./hooks";
import { BridgeEvent, Transport, Unlisten } from "./transport";
import { pressable } from "./widgets/pressable";
import { mountEachTest } from "./test_page";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const page = mountEachTest({ fakeTimers: true });
const render = page.render;

// A transport whose listening completes only when the test says so.
class SlowTransport implements Transport {
  listens: { event: string; handler: (event: BridgeEvent) => void; resolve: (stop: Unlisten) => void; stopped: boolean }[] = [];
  invoke(): Promise<unknown> {
    return new Promise(() => {});
  }
  listen(event: string, handler: (event: BridgeEvent) => void): Promise<Unlisten> {
    return new Promise((resolve) => this.listens.push({ event, handler, resolve, stopped: false }));
  }
  async complete(index: number) {
    const entry = this.listens[index];
    await act(async () => entry.resolve(() => void (entry.stopped = true)));
  }
  emit(event: string, payload: unknown) {
    act(() => {
      for (const entry of this.listens) if (entry.event === event && !entry.stopped) entry.handler({ event, payload });
    });
  }
}

describe("useLatest", () => {
  it("gives a handler made at mount the value of the last commit", () => {
    const seen: number[] = [];
    function Reader({ value }: { value: number }) {
      const latest = useLatest(value);
      useEffect(() => {
        const timer = setInterval(() => seen.push(latest.current), 10);
        return () => clearInterval(timer);
      }, [latest]);
      return null;
    }
    render(<Reader value={1} />);
    act(() => vi.advanceTimersByTime(10));
    render(<Reader value={2} />);
    act(() => vi.advanceTimersByTime(10));
    expect(seen).toEqual([1, 2]);
  });
});

describe("useBridgeEvent", () => {
  function Listener({ transport, tag, enabled, got }: { transport: Transport; tag: string; enabled: boolean; got: string[] }) {
    useBridgeEvent(transport, "ev", (event) => got.push(`${tag}:${String(event.payload)}`), enabled);
    return null;
  }

  it("listens once, hands each event to the newest handler and stops with the permission", async () => {
    const transport = new SlowTransport();
    const got: string[] = [];
    render(<Listener transport={transport} tag="a" enabled={true} got={got} />);
    await transport.complete(0);
    transport.emit("ev", 1);
    render(<Listener transport={transport} tag="b" enabled={true} got={got} />);
    transport.emit("ev", 2);
    transport.emit("other", 3);
    expect(transport.listens).toHaveLength(1);
    render(<Listener transport={transport} tag="c" enabled={false} got={got} />);
    expect(transport.listens[0].stopped).toBe(true);
    transport.emit("ev", 4);
    render(<Listener transport={transport} tag="d" enabled={true} got={got} />);
    expect(transport.listens).toHaveLength(2);
    await transport.complete(1);
    transport.emit("ev", 5);
    expect(got).toEqual(["a:1", "b:2", "d:5"]);
  });

  it("removes a listener that completes after the unmount at once, and it delivers nothing", async () => {
    const transport = new SlowTransport();
    const got: string[] = [];
    render(<Listener transport={transport} tag="a" enabled={true} got={got} />);
    act(() => page.root.unmount());
    page.root = createRoot(page.container);
    await transport.complete(0);
    expect(transport.listens[0].stopped).toBe(true);
    transport.listens[0].handler({ event: "ev", payload: 1 });
    expect(got).toEqual([]);
  });
});

describe("useReportedScrollTop", () => {
  function Scroller({ top, resetKey, sent }: { top: number; resetKey: string; sent: number[] }) {
    const scroll = useReportedScrollTop<HTMLDivElement>((px) => sent.push(px), top, resetKey);
    return <div className="scroller" ref={scroll.ref} onScroll={scroll.onScroll} />;
  }
  const scroller = () => page.container.querySelector(".scroller") as HTMLDivElement;
  const scrollTo = (px: number) =>
    act(() => {
      scroller().scrollTop = px;
      scroller().dispatchEvent(new Event("scroll", { bubbles: true }));
    });

  it("restores at mount and on a new key only, and reports through a throttle of 100 ms", () => {
    const sent: number[] = [];
    render(<Scroller top={300} resetKey="a" sent={sent} />);
    expect(scroller().scrollTop).toBe(300);
    scrollTo(350);
    render(<Scroller top={320} resetKey="a" sent={sent} />);
    expect(scroller().scrollTop).toBe(350); // the user's position is left alone
    render(<Scroller top={40} resetKey="b" sent={sent} />);
    expect(scroller().scrollTop).toBe(40);

    act(() => vi.advanceTimersByTime(200));
    sent.length = 0;
    for (let i = 1; i <= 100; i++) {
      scrollTo(i);
      act(() => vi.advanceTimersByTime(10));
    }
    act(() => vi.advanceTimersByTime(200));
    expect(sent.length).toBeGreaterThanOrEqual(9);
    expect(sent.length).toBeLessThanOrEqual(11);
    expect(sent.at(-1)).toBe(100);
  });
});

describe("useResizableWidth", () => {
  it("starts from the state, then follows only its bar, reporting each change", () => {
    const sent: number[] = [];
    let drag: (width: number) => void = () => {};
    function Column({ stateWidth }: { stateWidth: number }) {
      const [width, onWidth] = useResizableWidth(stateWidth, (w) => sent.push(w));
      drag = onWidth;
      return <div className="column" style={{ width: `${width}px` }} />;
    }
    const width = () => (page.container.querySelector(".column") as HTMLElement).style.width;
    render(<Column stateWidth={275} />);
    expect(width()).toBe("275px");
    act(() => drag(310));
    expect(width()).toBe("310px");
    render(<Column stateWidth={200} />);
    expect(width()).toBe("310px");
    expect(sent).toEqual([310]);
  });
});

describe("pressable", () => {
  it.each([
    ["mousedown", "Enter"],
    ["mousedown", " "],
    ["click", "Enter"],
  ] as const)("a %s control is a focusable button that %j presses", (on, key) => {
    const pressed: string[] = [];
    render(
      <div className="control" {...pressable(() => pressed.push("pressed"), on)}>
        <span className="inner">label</span>
      </div>,
    );
    const control = page.container.querySelector(".control") as HTMLElement;
    expect(control.getAttribute("role")).toBe("button");
    expect(control.tabIndex).toBe(0);
    act(() => {
      control.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
      control.dispatchEvent(new KeyboardEvent("keydown", { key: "a", bubbles: true }));
      page.container.querySelector(".inner")!.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
    });
    expect(pressed).toEqual(["pressed"]);
    act(() => control.dispatchEvent(new MouseEvent(on, { bubbles: true })));
    expect(pressed).toEqual(["pressed", "pressed"]);
  });
});
