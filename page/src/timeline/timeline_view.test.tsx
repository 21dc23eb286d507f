import { act, useRef } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { inPage, mountEachTest } from "../test_page";
import { WebPageAction } from "../types";
import { deliveryDay, saturationOpacity } from "./format";
import { LazyBlock, TimelineView, TOOLTIP_FRAMES_AFTER_A_CHANGE } from "./timeline_view";
import { TimelineCalendarMonth, TimelineWebPageState } from "./types";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function month(isEmpty: boolean, count = 0): TimelineCalendarMonth {
  return {
    isEmpty,
    days: Array.from({ length: 42 }, (_, k) => ({ onMonth: k >= 4 && k < 35, day: k >= 4 && k < 35 ? k - 3 : 1, count: k === 4 ? count : 0 })),
  };
}

function state(extra: Partial<TimelineWebPageState> = {}): TimelineWebPageState {
  return {
    maxDeliveryTime: "2024-03-21T23:30:00+00:00",
    minDeliveryTime: "",
    yearsLowerSaturation: 0,
    yearsUpperSaturation: 5,
    years: [
      { year: 2001, count: 1 },
      { year: 2002, count: 9 },
      { year: 2003, count: 0 },
    ],
    monthsLowerSaturation: 0,
    monthsUpperSaturation: 1,
    months: Array(12).fill(0),
    weekdaysLowerSaturation: 0,
    weekdaysUpperSaturation: 1,
    weekdays: Array(7).fill(0),
    hoursLowerSaturation: 0,
    hoursUpperSaturation: 1,
    morning: Array(12).fill(0),
    afternoon: Array(12).fill(0),
    overviewLowerSaturation: 0,
    overviewUpperSaturation: 1,
    overviewOfYears: [{ year: 2001, months: [0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0] }],
    calendarLowerSaturation: 0,
    calendarUpperSaturation: 7,
    calendar: [{ year: 2024, months: [month(false, 7), ...Array.from({ length: 11 }, () => month(true))] }],
    scrollTopInPx: 0,
    ...extra,
  };
}

const page = mountEachTest();
let sent: WebPageAction[];

function render(s: TimelineWebPageState, language: "en" | "fr" = "en") {
  page.render(inPage(<TimelineView timeline={s} />, (a) => sent.push(a), { t: language }));
}

beforeEach(() => {
  vi.stubEnv("TZ", "Europe/Paris");
  sent = [];
});

afterEach(() => {
  vi.unstubAllEnvs();
  vi.useRealTimers();
});

describe("saturationOpacity", () => {
  it("follows the value between the bounds, clamped", () => {
    expect(saturationOpacity(5, 0, 10)).toBe(0.5);
    expect(saturationOpacity(0, 2, 10)).toBe(0);
    expect(saturationOpacity(2, 2, 10)).toBe(0);
    expect(saturationOpacity(12, 2, 10)).toBe(1);
  });
  it("with equal bounds draws the equal counts fully and zeros not at all", () => {
    expect(saturationOpacity(5, 5, 5)).toBe(1);
    expect(saturationOpacity(0, 0, 0)).toBe(0);
    expect(saturationOpacity(3, 5, 5)).toBe(0);
    expect(Number.isNaN(saturationOpacity(5, 5, 5))).toBe(false);
  });
});

describe("deliveryDay", () => {
  it("is the local calendar day, day first", () => {
    expect(deliveryDay("2024-03-21T23:30:00+00:00")).toBe("22/03/2024");
    expect(deliveryDay("2021-06-01T09:15:00+02:00")).toBe("01/06/2021");
    expect(deliveryDay("")).toBe("");
    expect(deliveryDay("not a date")).toBe("");
    expect(deliveryDay("+60056-05-28T05:36:10.955161500+00:00")).toBe("28/05/60056");
  });
});

describe("TimelineView", () => {
  it("shows the range card and a statistics row per entry of the longest list", () => {
    render(state());
    const card = page.container.querySelector("[data-testid=range-card]")!;
    expect(Array.from(card.children).map((c) => c.textContent)).toEqual(["Minimum", ":", "", "Maximum", ":", "22/03/2024"]);
    const rows = page.container.querySelectorAll("[data-testid=statistics-row]");
    expect(rows.length).toBe(12);
    // The year pair is empty from the fourth row on, the weekday pair from the eighth.
    expect(rows[2].children[0].textContent).toBe("2003");
    expect(rows[3].children[0].textContent).toBe("");
    expect(rows[6].children[4].textContent).toBe("Sunday");
    expect(rows[7].children[4].textContent).toBe("");
    expect(rows[0].children[6].textContent).toBe("01");
    expect(rows[11].children[8].textContent).toBe("24");
  });

  it("draws a count above the upper bound opaque with an orange frame, one at the lower bound transparent", () => {
    render(state());
    const fills = page.container.querySelectorAll<HTMLElement>("[data-testid=statistics-row] [data-testid=saturation-fill]");
    const year2002 = fills[5]; // row 1: year, month, weekday, morning, afternoon
    expect(year2002.style.opacity).toBe("1");
    expect(year2002.style.borderColor).toBe("rgb(235, 160, 42)");
    const year2003 = fills[10];
    expect(year2003.style.opacity).toBe("0");
    expect(year2003.style.borderColor).toBe("");
  });

  it("speaks French", () => {
    render(state(), "fr");
    expect(page.container.textContent).toContain("Statistiques");
    expect(page.container.textContent).toContain("Aperçu");
    expect(page.container.textContent).toContain("Décembre");
  });

  it("reports its scroll through a throttle", () => {
    vi.useFakeTimers();
    render(state());
    const view = page.container.querySelector<HTMLElement>(".timeline-view")!;
    view.scrollTop = 300;
    act(() => view.dispatchEvent(new Event("scroll", { bubbles: true })));
    act(() => vi.advanceTimersByTime(150));
    expect(sent).toEqual([{ t: "timelineUpdateScrollTopInPx", c: { scrollTopInPx: 300 } }]);
  });

  it("shows a tooltip over a day of a month with mail, none over an empty month", () => {
    render(state());
    const day = page.container.querySelector<HTMLElement>("[data-day-hover='0:0:4']");
    expect(day).not.toBeNull();
    expect(page.container.querySelector("[data-day-hover^='0:1:']")).toBeNull();
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => {
      frames.push(cb);
      return frames.length;
    });
    // Runs the frame the page asked for last, if it has not run yet; whether there was one.
    let done = 0;
    const runFrame = () => {
      if (frames.length === done) return false;
      done = frames.length;
      frames[done - 1](0);
      return true;
    };
    // A fresh mount starts the loop with the spy in place.
    act(() => page.root.unmount());
    page.root = createRoot(page.container);
    render(state());
    const target = page.container.querySelector<HTMLElement>("[data-day-hover='0:0:4']")!;
    document.elementFromPoint = () => target;
    document.dispatchEvent(new MouseEvent("mousemove", { clientX: 300, clientY: 200 }));
    expect(runFrame()).toBe(true);
    const tooltip = document.querySelector<HTMLElement>(".timeline-tooltip")!;
    expect(tooltip.style.display).toBe("flex");
    expect(tooltip.textContent).toBe("7 message(s)");
    expect(tooltip.style.left).toBe("200px");
    expect(tooltip.style.top).toBe("155px");
    document.elementFromPoint = () => page.container;
    document.dispatchEvent(new MouseEvent("mousemove", { clientX: 300, clientY: 600 }));
    expect(runFrame()).toBe(true);
    expect(tooltip.style.display).toBe("none");
    // With nothing moving the loop stops (a frame asked for on every frame keeps the web view drawing), and
    // the next pointer move starts it again.
    let ran = 0;
    while (ran <= TOOLTIP_FRAMES_AFTER_A_CHANGE && runFrame()) ran++;
    expect(ran).toBeLessThan(TOOLTIP_FRAMES_AFTER_A_CHANGE);
    expect(runFrame()).toBe(false);
    document.elementFromPoint = () => target;
    document.dispatchEvent(new MouseEvent("mousemove", { clientX: 310, clientY: 200 }));
    expect(runFrame()).toBe(true);
    expect(tooltip.style.display).toBe("flex");
    expect(tooltip.style.left).toBe("210px");
    act(() => page.root.unmount());
    expect(document.querySelector(".timeline-tooltip")).toBeNull();
    page.root = createRoot(page.container);
  });
});

describe("LazyBlock", () => {
  it("renders within 1000 px of the window and a placeholder beyond", () => {
    let top = 0;
    // The block mounts in the same commit as its scroll container, as the view's blocks do.
    function Scroller() {
      const ref = useRef<HTMLDivElement>(null);
      return (
        <div className="lazy-test-scroller" ref={ref}>
          <LazyBlock heightInPx={1192} scrollContainer={ref} render={() => <p>year</p>} />
        </div>
      );
    }
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(() => ({ top, bottom: top + 1192 }) as DOMRect);
    top = window.innerHeight + 1500;
    act(() => page.root.render(<Scroller />));
    const scroller = page.container.querySelector(".lazy-test-scroller")!;
    expect(page.container.textContent).toBe("");
    expect(page.container.querySelector<HTMLElement>(".timeline-placeholder")!.style.minHeight).toBe("1192px");
    top = window.innerHeight + 900;
    act(() => scroller.dispatchEvent(new Event("scroll")));
    expect(page.container.textContent).toBe("year");
    top = -1192 - 1001;
    act(() => scroller.dispatchEvent(new Event("scroll")));
    expect(page.container.textContent).toBe("");
    vi.restoreAllMocks();
  });
});
