import { useCallback, useEffect, useLayoutEffect, useState } from "react";

import { WebPageFrame } from "./frame/web_page_frame";
import { coalesce } from "./rate_limiters";
import { Transport, Unlisten, WEB_PAGE_STATE_HAS_CHANGED } from "./transport";
import { Dispatch, RootWebPageState } from "./types";

// Fetches the whole state from the back end, refetches 33 ms after a change event (absorbing further ones),
// and renders the frame. Renders nothing until the first state arrives.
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

  useEffect(() => {
    const refetch = coalesce(() => fetchState(), 33);
    let unlisten: Unlisten | null = null;
    let unmounted = false;
    transport
      .listen(WEB_PAGE_STATE_HAS_CHANGED, () => refetch(undefined))
      .then((stop) => {
        if (unmounted) void stop();
        else unlisten = stop;
      })
      .catch(() => {});
    return () => {
      unmounted = true;
      if (unlisten) void unlisten();
    };
  }, [transport, fetchState]);

  const dispatch: Dispatch = useCallback(
    (action) => {
      transport.invoke("dispatch_web_page_action", { action }).catch(() => {});
    },
    [transport],
  );

  if (state === null) return null;
  return <WebPageFrame state={state} dispatch={dispatch} language={state.language} transport={transport} />;
}
