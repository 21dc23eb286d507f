// For the tests: a component inside the page context, with a recorded dispatch.
import { act, ReactNode } from "react";
import { createRoot, Root } from "react-dom/client";
import { afterEach, beforeEach, vi } from "vitest";

import { PageProvider } from "./page_context";
import { Transport } from "./transport";
import { Language } from "./types";
import { Dispatch } from "./web_page_action";

export const silentTransport: Transport = {
  invoke: () => new Promise(() => {}),
  listen: () => new Promise(() => {}),
};

export function inPage(node: ReactNode, dispatch: Dispatch, language: Language = { t: "en" }, transport: Transport = silentTransport) {
  return (
    <PageProvider dispatch={dispatch} language={language} transport={transport}>
      {node}
    </PageProvider>
  );
}

// A fresh element and React root for every test of the file that calls this (in its top level), unmounted and
// removed after the test; with fakeTimers, the test runs on Vitest's fake timers. `page.container` and
// `page.root` are the current test's.
export function mountEachTest(options: { fakeTimers?: boolean } = {}) {
  const page = {
    container: undefined as unknown as HTMLDivElement,
    root: undefined as unknown as Root,
    render(node: ReactNode) {
      act(() => page.root.render(node));
    },
  };
  beforeEach(() => {
    if (options.fakeTimers) vi.useFakeTimers();
    page.container = document.createElement("div");
    document.body.appendChild(page.container);
    page.root = createRoot(page.container);
  });
  afterEach(() => {
    act(() => page.root.unmount());
    page.container.remove();
    if (options.fakeTimers) vi.useRealTimers();
  });
  return page;
}
