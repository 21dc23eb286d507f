import { KeyboardEvent } from "react";

// The properties that make an element react like a button: reachable with Tab, announced as a button, and
// Enter or Space on it does what a mouse press on it does. `on` is the mouse event the
// control answers: "mousedown" for the inbox's rows and chips (they react on the press), "click" otherwise.
export function pressable(onPress: () => void, on: "mousedown" | "click" = "click") {
  const mouse = on === "mousedown"
    ? {
        onMouseDown: () => onPress(),
      }
    : { onClick: () => onPress() };
  return {
    role: "button",
    tabIndex: 0,
    ...mouse,
    onKeyDown: (event: KeyboardEvent) => {
      if (event.target !== event.currentTarget) return;
      if (event.key === "Enter" || event.key === " ") {
        event.preventDefault();
        onPress();
      }
    },
  } as const;
}
