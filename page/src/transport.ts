// The page's road to the back end: the shell's page bridge (window.__VELMOR__), which passes every call
// through the isolation frame. The page uses two commands and event listening only.

export interface BridgeEvent {
  event: string;
  payload: unknown;
}

export type Unlisten = () => Promise<void> | void;

export interface Transport {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): Promise<Unlisten>;
}

// The event that the back end's refresh throttle emits.
export const WEB_PAGE_STATE_HAS_CHANGED = "web_page_state_has_changed";

// The shell's file-drop events; a drop carries {paths: string[], position: {x, y}}.
export const DRAG_ENTER_EVENT = "velmor://drag-enter";
export const DRAG_OVER_EVENT = "velmor://drag-over";
export const DRAG_DROP_EVENT = "velmor://drag-drop";
export const DRAG_LEAVE_EVENT = "velmor://drag-leave";

declare global {
  interface Window {
    __VELMOR__?: Transport;
  }
}

// The shell's bridge; a page opened outside the shell gets calls that never settle.
export function shellTransport(): Transport {
  const bridge = window.__VELMOR__;
  if (bridge) return bridge;
  return {
    invoke: () => new Promise(() => {}),
    listen: () => new Promise(() => {}),
  };
}
