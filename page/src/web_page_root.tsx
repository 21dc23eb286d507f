import { useCallback, useLayoutEffect, useMemo, useState } from "react";

import { WebPageFrame } from "./frame/web_page_frame";
import { useBridgeEvent } from "./hooks";
import { PageProvider } from "./page_context";
import { coalesce } from "./rate_limiters";
import { Transport, WEB_PAGE_STATE_HAS_CHANGED } from "./transport";
import { RootWebPageState } from "./types";
import { Dispatch } from "./web_page_action";

// Fetches the whole state from the back end, refetches 33 ms after a change event (absorbing further ones),
// and renders the frame inside the page context. Renders nothing until the first state arrives.
export function WebPageRoot({ transport }: { transport: Transport }) {
  const [state, setState] = useState<RootWebPageState | null>(null);

  const fetchState = useCallback(() => {
    transport.invoke("get_web_page_state", {}).then(
      (next) => setState(next as RootWebPageState),
      () => {},
    );
  }, [transport]);

  useLayoutEffect(() => {
    fetchState();
  }, [fetchState]);

  const refetch = useMemo(() => coalesce(() => fetchState(), 33), [fetchState]);
  useBridgeEvent(transport, WEB_PAGE_STATE_HAS_CHANGED, () => refetch(undefined));

  const dispatch: Dispatch = useCallback(
    (action) => {
      transport.invoke("dispatch_web_page_action", { action }).catch(() => {});
    },
    [transport],
  );

  if (state === null) return null;
  return (
    <PageProvider dispatch={dispatch} language={state.language} transport={transport}>
      <WebPageFrame state={state} />
    </PageProvider>
  );
}
