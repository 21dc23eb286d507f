import { ReactNode, useEffect, useRef } from "react";

// The first row to report for a scroll: the row at the top of the viewport minus one viewport height of rows,
// never below zero, rounded to the nearest integer (halves up).
export function firstRowToReport(
  above: number,
  topSpacerBottom: number,
  windowInnerHeight: number,
  rowHeightInPx: number,
): number {
  const n = above - (topSpacerBottom + windowInnerHeight) / rowHeightInPx;
  return Math.floor(Math.max(0, n) + 0.5);
}

interface Props {
  heightInPx: number;
  above: number;
  below: number;
  scrollContainerSelector: string;
  onScroll: (itemsAbove: number) => void;
  children: ReactNode;
}

// The rows that the back end chose, between two spacers standing in for the rows above and below them.
export function WindowedList({ heightInPx, above, below, scrollContainerSelector, onScroll, children }: Props) {
  const topSpacer = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const spacer = topSpacer.current;
    const container = spacer?.closest(scrollContainerSelector) ?? document.querySelector(scrollContainerSelector);
    if (!spacer || !container) return;
    const handle = () => {
      const bottom = spacer.getBoundingClientRect().bottom;
      onScroll(firstRowToReport(above, bottom, window.innerHeight, heightInPx));
    };
    container.addEventListener("scroll", handle);
    return () => container.removeEventListener("scroll", handle);
  }, [above, onScroll, scrollContainerSelector, heightInPx]);

  return (
    <>
      <div ref={topSpacer} style={{ height: `${heightInPx * above}px` }} />
      {children}
      <div style={{ height: `${heightInPx * below}px` }} />
    </>
  );
}
