// For the tests: a component inside the page context, with a recorded dispatch.
import { ReactNode } from "react";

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
