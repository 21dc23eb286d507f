import { RefObject, useEffect, useState } from "react";

import { useLatest } from "../hooks";

// The column width for a pointer at `pointerX`: at least 200, and at most what leaves 200 px of the window to
// the right of the column (this bound is applied last and wins on a narrow window), and never negative.
export function resizedWidth(pointerX: number, columnLeft: number, windowInnerWidth: number): number {
  const width = Math.max(pointerX - columnLeft, 200);
  return Math.max(0, Math.min(width, windowInnerWidth - columnLeft - 200));
}

interface Props {
  scrollContainer: RefObject<HTMLElement>;
  withBorder: boolean;
  onWidth: (widthInPx: number) => void;
}

// A 4 px strip just outside a column's right edge; dragging it with the primary button resizes the column.
export function ResizeBar({ scrollContainer, withBorder, onWidth }: Props) {
  const [dragging, setDragging] = useState(false);
  const onWidthRef = useLatest(onWidth);

  useEffect(() => {
    if (!dragging) return;
    const move = (event: MouseEvent) => {
      const element = scrollContainer.current;
      if (!element) return;
      const box = element.getBoundingClientRect();
      onWidthRef.current(resizedWidth(event.clientX, box.left, window.innerWidth));
    };
    const up = () => setDragging(false);
    document.addEventListener("mousemove", move);
    document.addEventListener("mouseup", up);
    return () => {
      document.removeEventListener("mousemove", move);
      document.removeEventListener("mouseup", up);
    };
  }, [dragging, scrollContainer, onWidthRef]);

  const classes = ["resize-bar"];
  if (withBorder) classes.push("with-border");
  if (dragging) classes.push("dragging");
  return (
    <div
      className={classes.join(" ")}
      onMouseDown={(event) => {
        if (event.buttons === 1) {
          event.preventDefault();
          setDragging(true);
        }
      }}
    />
  );
}
