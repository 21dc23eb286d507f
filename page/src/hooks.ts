// The patterns the page's components share, written once.

import { RefObject, UIEvent, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

import { throttle } from "./rate_limiters";
import { BridgeEvent, Transport, Unlisten } from "./transport";

// A ref that holds the value of the last committed render, for handlers and timers that outlive a render.
// It is written after the commit (before any event can be handled), never during a render.
export interface Latest<T> {
  readonly current: T;
}
export function useLatest<T>(value: T): Latest<T> {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}

// Listens to events of an ancestor's element (a scroll container) while mounted; the newest handlers get each
// event. Subscribed in the commit itself when the element is already attached, so that a scroll right after
// this component's rows arrived is not missed. An element mounted in the same commit is attached to its ref
// only after its children's layout effects: it is subscribed to in that commit's passive effects instead.
export type ContainerHandlers = { scroll?: (event: Event) => void; focusin?: (event: FocusEvent) => void };
export function useContainerEvents(container: RefObject<HTMLElement>, handlers: ContainerHandlers): void {
  const latest = useLatest(handlers);
  const subscribed = useRef<HTMLElement | null>(null);
  const forward = useMemo(
    () => ({
      scroll: (event: Event) => latest.current.scroll?.(event),
      focusin: (event: FocusEvent) => latest.current.focusin?.(event),
    }),
    [latest],
  );
  const subscribe = useCallback(() => {
    const element = container.current;
    if (!element || subscribed.current) return;
    subscribed.current = element;
    element.addEventListener("scroll", forward.scroll);
    element.addEventListener("focusin", forward.focusin);
  }, [container, forward]);
  useLayoutEffect(() => {
    subscribe();
    return () => {
      const element = subscribed.current;
      subscribed.current = null;
      element?.removeEventListener("scroll", forward.scroll);
      element?.removeEventListener("focusin", forward.focusin);
    };
  }, [subscribe, forward]);
  useEffect(subscribe, [subscribe]);
}

// Listens to a bridge event while mounted and `enabled`; the newest handler gets each event. When the
// listening completes only after the component stopped listening, it is removed at once.
export function useBridgeEvent(
  transport: Transport,
  event: string,
  handler: (event: BridgeEvent) => void,
  enabled = true,
): void {
  const latest = useLatest(handler);
  useEffect(() => {
    if (!enabled) return;
    let unlisten: Unlisten | null = null;
    let stopped = false;
    transport
      .listen(event, (received) => {
        if (!stopped) latest.current(received);
      })
      .then((stop) => {
        if (stopped) void stop();
        else unlisten = stop;
      })
      .catch(() => {});
    return () => {
      stopped = true;
      if (unlisten) void unlisten();
    };
  }, [transport, event, enabled, latest]);
}

// A function made once per mount that calls the newest `fn` at most every `ms` (the last call of a run is
// always delivered).
export function useThrottled<T>(fn: (arg: T) => void, ms: number): (arg: T) => void {
  const latest = useLatest(fn);
  return useMemo(() => throttle((arg: T) => latest.current(arg), ms), [latest, ms]);
}

export interface ScrollTop<E extends HTMLElement> {
  ref: RefObject<E>;
  onScroll: (event: UIEvent<E>) => void;
  // Sets the container's scroll top now: to `to`, or to the state's value of the last commit.
  restore: (to?: number) => void;
}

// A scroll container whose scroll top is reported through a throttle of 100 ms, and set to `scrollTopInPx`
// at mount and whenever `restoreKey` changes (also when it already shows that position).
export function useReportedScrollTop<E extends HTMLElement>(
  report: (scrollTopInPx: number) => void,
  scrollTopInPx: number,
  restoreKey: unknown,
): ScrollTop<E> {
  const ref = useRef<E>(null);
  const send = useThrottled(report, 100);
  const target = useLatest(scrollTopInPx);
  const restore = useCallback(
    (to?: number) => {
      const element = ref.current;
      const top = to ?? target.current;
      if (element && element.scrollTop !== top) element.scrollTop = top;
    },
    [target],
  );
  // In the commit, before the list is drawn or scrolled at its old position.
  useLayoutEffect(() => restore(), [restoreKey, restore]);
  const onScroll = useCallback((event: UIEvent<E>) => send(event.currentTarget.scrollTop), [send]);
  return { ref, onScroll, restore };
}

// A column width kept while the column is mounted: initialised from the state at mount, then changed only
// by its resize bar, each change also reported.
export function useResizableWidth(initialWidthInPx: number, report: (widthInPx: number) => void): [number, (widthInPx: number) => void] {
  const [width, setWidth] = useState(initialWidthInPx);
  const latest = useLatest(report);
  const onWidth = useCallback(
    (widthInPx: number) => {
      setWidth(widthInPx);
      latest.current(widthInPx);
    },
    [latest],
  );
  return [width, onWidth];
}
