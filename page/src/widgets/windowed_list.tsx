import { ReactNode, RefObject, useLayoutEffect, useRef } from "react";

import { useContainerEvents, useLatest } from "../hooks";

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

// Whether any of the sent rows, the band between the two spacers, lies in the scroll container's view; null
// while the container is not laid out (it shows nothing then).
export function sentRowsInView(topSpacer: Element, bottomSpacer: Element, container: Element): boolean | null {
  const view = container.getBoundingClientRect();
  if (view.height <= 0) return null;
  const first = topSpacer.getBoundingClientRect().bottom;
  const last = bottomSpacer.getBoundingClientRect().top;
  return last > first && first < view.bottom && last > view.top;
}

interface Props {
  heightInPx: number;
  above: number;
  below: number;
  // How many rows the back end sent (the children).
  rowCount: number;
  // The element that scrolls the list (an ancestor of the rows).
  scrollContainer: RefObject<HTMLElement>;
  onScroll: (itemsAbove: number) => void;
  // Called when the sent rows lie outside the view after a render; returns true when it moved the view to
  // them. Otherwise the list reports the row it shows, so the back end sends that window.
  onOutOfView?: () => boolean;
  children: ReactNode;
}

// The rows that the back end chose, between two spacers standing in for the rows above and below them.
export function WindowedList({ heightInPx, above, below, rowCount, scrollContainer, onScroll, onOutOfView, children }: Props) {
  const topSpacer = useRef<HTMLDivElement>(null);
  const bottomSpacer = useRef<HTMLDivElement>(null);
  // What the spacers show now: a scroll event between a render and its effects must not mix the new spacer
  // with the old counts (that gave first rows past the end of the list).
  const shown = useLatest({ above, total: above + rowCount + below, heightInPx, onScroll });

  const shownRow = () => {
    const { above: a, total, heightInPx: h } = shown.current;
    const bottom = topSpacer.current!.getBoundingClientRect().bottom;
    return Math.min(firstRowToReport(a, bottom, window.innerHeight, h), Math.max(0, total - 1));
  };

  // The element inside the scroll container that last took the focus (a row the user pressed).
  const focused = useRef<Element | null>(null);

  useContainerEvents(scrollContainer, {
    scroll: () => {
      if (topSpacer.current) shown.current.onScroll(shownRow());
    },
    focusin: (event) => {
      focused.current = event.target as Element;
    },
  });

  // After every render: a focused row that left the window took the focus with it to the body, where End,
  // Home and the arrows scroll nothing; the focus goes to the scroll container instead, so the keys keep
  // moving the list. A focus the user moved elsewhere is left alone.
  useLayoutEffect(() => {
    const last = focused.current;
    if (!last || last.isConnected) return;
    focused.current = null;
    const container = scrollContainer.current;
    const active = document.activeElement;
    if (container && (active === null || active === document.body)) container.focus({ preventScroll: true });
  });

  // After every render: a list that holds rows never stays blank.
  useLayoutEffect(() => {
    const top = topSpacer.current;
    const bottom = bottomSpacer.current;
    const container = scrollContainer.current;
    if (!top || !bottom || !container || rowCount === 0) return;
    if (sentRowsInView(top, bottom, container) !== false) return;
    if (onOutOfView?.()) return;
    const row = shownRow();
    if (row !== above) onScroll(row);
  });

  return (
    <>
      <div ref={topSpacer} style={{ height: `${heightInPx * above}px` }} />
      {children}
      <div ref={bottomSpacer} style={{ height: `${heightInPx * below}px` }} />
    </>
  );
}
