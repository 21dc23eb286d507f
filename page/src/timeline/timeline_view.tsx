import "./timeline.css";

import { ReactNode, RefObject, useEffect, useLayoutEffect, useRef, useState } from "react";

import { useContainerEvents, useLatest, useThrottled } from "../hooks";
import { usePage } from "../page_context";
import { pickWording } from "../types";
import { bound, deliveryDay, saturationOpacity } from "./format";
import { TimelineCalendarYear, TimelineWebPageState } from "./types";
import { AFTERNOON_LABELS, MORNING_LABELS, TIMELINE_WORDING_EN, TIMELINE_WORDING_FR, TimelineWording } from "./wording";

const YEAR_BLOCK_HEIGHT_IN_PX = 1192;
const NEAR_MARGIN_IN_PX = 1000;

// A value on a box whose opacity follows the value between the table's bounds; an orange frame above them.
export function SaturationBox({ value, lo, hi, radius = true }: { value: number; lo: number; hi: number; radius?: boolean }) {
  return (
    <div className={radius ? "timeline-box" : "timeline-box timeline-box-square"}>
      <div
        className="timeline-box-fill"
        data-testid="saturation-fill"
        style={{ opacity: saturationOpacity(value, lo, hi), borderColor: hi < value ? "rgb(235, 160, 42)" : undefined }}
      />
      <div className="timeline-box-value">{value}</div>
    </div>
  );
}

// A label and its saturation box; two empty cells when there is no value.
function SaturationCell({ label, value, lo, hi }: { label?: string; value?: number; lo: number; hi: number }) {
  if (value === undefined) {
    return (
      <>
        <div />
        <div />
      </>
    );
  }
  return (
    <>
      <div className="timeline-label">{label}</div>
      <SaturationBox value={value} lo={lo} hi={hi} />
    </>
  );
}

function StatisticsSection({ state, wording }: { state: TimelineWebPageState; wording: TimelineWording }) {
  const rows = Math.max(state.years.length, state.months.length, state.weekdays.length, state.morning.length, state.afternoon.length);
  const years = [bound(state.yearsLowerSaturation, 0), bound(state.yearsUpperSaturation, 1)] as const;
  const months = [bound(state.monthsLowerSaturation, 0), bound(state.monthsUpperSaturation, 1)] as const;
  const weekdays = [bound(state.weekdaysLowerSaturation, 0), bound(state.weekdaysUpperSaturation, 1)] as const;
  const hours = [bound(state.hoursLowerSaturation, 0), bound(state.hoursUpperSaturation, 1)] as const;
  const grid: ReactNode[] = [];
  for (let a = 0; a < rows; a++) {
    const year = state.years[a];
    grid.push(
      <div className="timeline-stat-row" key={a} data-testid="statistics-row">
        <SaturationCell label={year ? String(year.year) : undefined} value={year?.count} lo={years[0]} hi={years[1]} />
        <SaturationCell label={wording.mapIndexToMonth[a]} value={state.months[a]} lo={months[0]} hi={months[1]} />
        <SaturationCell label={wording.mapIndexToWeekday[a]} value={state.weekdays[a]} lo={weekdays[0]} hi={weekdays[1]} />
        <SaturationCell label={MORNING_LABELS[a]} value={state.morning[a]} lo={hours[0]} hi={hours[1]} />
        <SaturationCell label={AFTERNOON_LABELS[a]} value={state.afternoon[a]} lo={hours[0]} hi={hours[1]} />
      </div>,
    );
  }
  return (
    <section className="timeline-statistics">
      <h2 className="timeline-title">{wording.statistics.title}</h2>
      <div className="timeline-range" data-testid="range-card">
        <div>{wording.statistics.min}</div>
        <div>:</div>
        <div>{deliveryDay(state.minDeliveryTime)}</div>
        <div>{wording.statistics.max}</div>
        <div>:</div>
        <div>{deliveryDay(state.maxDeliveryTime)}</div>
      </div>
      <div className="timeline-stat-grid">
        <div className="timeline-stat-row">
          <div className="timeline-header timeline-span-2">{wording.statistics.header.year}</div>
          <div className="timeline-header timeline-span-2">{wording.statistics.header.month}</div>
          <div className="timeline-header timeline-span-2">{wording.statistics.header.weekday}</div>
          <div className="timeline-header timeline-span-4">{wording.statistics.header.hour}</div>
        </div>
        {grid}
      </div>
    </section>
  );
}

function OverviewSection({ state, wording }: { state: TimelineWebPageState; wording: TimelineWording }) {
  const lo = bound(state.overviewLowerSaturation, 0);
  const hi = bound(state.overviewUpperSaturation, 1);
  return (
    <section className="timeline-overview">
      <h2 className="timeline-title">{wording.overview.title}</h2>
      <div className="timeline-overview-grid">
        <div className="timeline-header" />
        {wording.mapIndexToMonth.map((name) => (
          <div className="timeline-header" key={name}>
            {name}
          </div>
        ))}
        {state.overviewOfYears.map((row) => [
          <div className="timeline-header" key={`y${row.year}`}>
            {row.year}
          </div>,
          ...row.months.map((count, m) => <SaturationBox key={`${row.year}-${m}`} value={count} lo={lo} hi={hi} />),
        ])}
      </div>
    </section>
  );
}

// Renders `render()` only while its box is within 1000 px of the window; a placeholder of `heightInPx` else.
export function LazyBlock({
  heightInPx,
  scrollContainer,
  render,
}: {
  heightInPx: number;
  // The element whose scrolling brings the block near the window.
  scrollContainer: RefObject<HTMLElement>;
  render: () => ReactNode;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [near, setNear] = useState(false);
  const measure = () => {
    const element = ref.current;
    if (!element) return;
    const box = element.getBoundingClientRect();
    setNear(box.bottom + NEAR_MARGIN_IN_PX >= 0 && box.top - NEAR_MARGIN_IN_PX <= window.innerHeight);
  };
  useLayoutEffect(measure, []);
  useContainerEvents(scrollContainer, { scroll: measure });
  return (
    <div ref={ref} className="timeline-lazy" data-testid="lazy-block">
      {near ? render() : <div className="timeline-placeholder" style={{ minHeight: `${heightInPx}px` }} />}
    </div>
  );
}

function CalendarYearBlock({
  calendarYear,
  yearIndex,
  lo,
  hi,
  wording,
}: {
  calendarYear: TimelineCalendarYear;
  yearIndex: number;
  lo: number;
  hi: number;
  wording: TimelineWording;
}) {
  return (
    <div className="timeline-year" data-testid="calendar-year">
      <h3 className="timeline-year-heading">{calendarYear.year}</h3>
      <div className="timeline-year-months">
        {calendarYear.months.map((month, m) => (
          <div className="timeline-month" key={m} style={month.isEmpty ? { opacity: 0.2 } : undefined} data-testid="calendar-month">
            <div className="timeline-month-name">
              <span className="timeline-chip">{wording.mapIndexToMonth[m]}</span>
            </div>
            {wording.mapIndexToWeekday.map((name) => (
              <div className="timeline-weekday-letter" key={name}>
                {name.charAt(0).toUpperCase()}
              </div>
            ))}
            {month.days.map((day, d) =>
              day.onMonth ? (
                <div className="timeline-day" key={d}>
                  <div
                    className="timeline-box-fill timeline-day-fill"
                    style={{ opacity: saturationOpacity(day.count, lo, hi), borderColor: hi < day.count ? "rgb(235, 160, 42)" : undefined }}
                  />
                  <div
                    className="timeline-day-number"
                    {...(month.isEmpty ? {} : { "data-day-hover": `${yearIndex}:${m}:${d}` })}
                  >
                    {day.day}
                  </div>
                </div>
              ) : (
                <div className="timeline-day timeline-day-off" key={d}>
                  {day.day}
                </div>
              ),
            )}
          </div>
        ))}
      </div>
    </div>
  );
}

// How many frames the tooltip keeps looking after the last thing that can change what lies under the pointer.
export const TOOLTIP_FRAMES_AFTER_A_CHANGE = 30;

// One floating chip for the whole page, following the pointer over the calendar's days, placed by one
// animation-frame loop. The loop runs only while something can change what lies under the pointer (a pointer
// move, a scroll, a resize, a new state) and for a few frames after, as the year blocks render: a frame asked
// for on every frame keeps the web view drawing, and the whole program busy, while nothing changes.
export function useDayTooltip(calendar: TimelineCalendarYear[], hoverText: (count: number) => string) {
  const latest = useLatest({ calendar, hoverText });
  const wake = useRef(() => {});
  useEffect(() => {
    const tooltip = document.createElement("div");
    tooltip.className = "timeline-tooltip";
    tooltip.style.display = "none";
    const chip = document.createElement("span");
    chip.className = "timeline-tooltip-chip";
    tooltip.appendChild(chip);
    document.body.appendChild(tooltip);
    let mouse: { x: number; y: number } | null = null;
    let frame = 0;
    let framesLeft = 0;
    const tick = () => {
      frame = 0;
      const target = mouse ? document.elementFromPoint(mouse.x, mouse.y) : null;
      const key = target instanceof HTMLElement ? target.dataset.dayHover : undefined;
      const [y, m, d] = key ? key.split(":").map(Number) : [];
      const day = key ? latest.current.calendar[y]?.months[m]?.days[d] : undefined;
      if (mouse && day) {
        chip.textContent = latest.current.hoverText(day.count);
        tooltip.style.left = `${mouse.x - 100}px`;
        tooltip.style.top = `${mouse.y - 45}px`;
        tooltip.style.display = "flex";
      } else {
        tooltip.style.display = "none";
      }
      if (--framesLeft > 0) frame = requestAnimationFrame(tick);
    };
    wake.current = () => {
      framesLeft = TOOLTIP_FRAMES_AFTER_A_CHANGE;
      if (frame === 0) frame = requestAnimationFrame(tick);
    };
    const onMove = (event: MouseEvent) => {
      mouse = { x: event.clientX, y: event.clientY };
      wake.current();
    };
    const onChange = () => wake.current();
    document.addEventListener("mousemove", onMove);
    document.addEventListener("scroll", onChange, true);
    window.addEventListener("resize", onChange);
    return () => {
      wake.current = () => {};
      cancelAnimationFrame(frame);
      document.removeEventListener("mousemove", onMove);
      document.removeEventListener("scroll", onChange, true);
      window.removeEventListener("resize", onChange);
      tooltip.remove();
    };
  }, [latest]);
  useEffect(() => wake.current(), [calendar, hoverText]);
}

// The delivery-time statistics, the year-by-month overview and the calendar, one below the other.
export function TimelineView({ timeline }: { timeline: TimelineWebPageState }) {
  const { dispatch, language } = usePage();
  const wording = pickWording(language, TIMELINE_WORDING_FR, TIMELINE_WORDING_EN);
  const ref = useRef<HTMLDivElement>(null);
  const report = useThrottled((scrollTopInPx: number) => dispatch({ t: "timelineUpdateScrollTopInPx", c: { scrollTopInPx } }), 100);
  const initialScrollTop = useRef(timeline.scrollTopInPx ?? 0);
  useLayoutEffect(() => {
    if (ref.current) ref.current.scrollTop = initialScrollTop.current;
  }, []);
  useDayTooltip(timeline.calendar, wording.hoverText);
  const lo = bound(timeline.calendarLowerSaturation, 0);
  const hi = bound(timeline.calendarUpperSaturation, 1);
  return (
    <div className="timeline-view" ref={ref} onScroll={(e) => report(e.currentTarget.scrollTop)}>
      <StatisticsSection state={timeline} wording={wording} />
      <OverviewSection state={timeline} wording={wording} />
      {timeline.calendar.map((calendarYear, yearIndex) => (
        <LazyBlock
          key={calendarYear.year}
          heightInPx={YEAR_BLOCK_HEIGHT_IN_PX}
          scrollContainer={ref}
          render={() => <CalendarYearBlock calendarYear={calendarYear} yearIndex={yearIndex} lo={lo} hi={hi} wording={wording} />}
        />
      ))}
    </div>
  );
}

