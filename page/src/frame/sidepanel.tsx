import { useEffect, useMemo, useRef, useState } from "react";

import { throttle } from "../rate_limiters";
import { Transport } from "../transport";
import { Dispatch, Language, SidepanelState } from "../types";
import { ResizeBar } from "../widgets/resize_bar";
import { SidepanelContent } from "../panels/sidepanel_content";

interface Props {
  sidepanel: SidepanelState;
  dispatch: Dispatch;
  language: Language;
  transport: Transport;
}

// The open side panel: a scroll container of its own width with a resize bar on its right edge; the panel
// named by its content's tag is drawn inside.
export function Sidepanel({ sidepanel, dispatch, language, transport }: Props) {
  const [width, setWidth] = useState(sidepanel.widthInPx);
  const container = useRef<HTMLDivElement>(null);
  const reportScroll = useMemo(
    () => throttle((scrollTopInPx: number) => dispatch({ t: "updateSidepanelScrollTopInPx", c: { scrollTopInPx } }), 100),
    [dispatch],
  );

  useEffect(() => {
    const element = container.current;
    if (element && element.scrollTop !== sidepanel.scrollTopInPx) element.scrollTop = sidepanel.scrollTopInPx;
  }, [sidepanel.scrollTopInPx]);

  return (
    <div className="sidepanel-column">
      <div
        ref={container}
        className="sidepanel"
        style={{ width: `${width}px` }}
        onScroll={(event) => reportScroll(event.currentTarget.scrollTop)}
      >
        <SidepanelContent content={sidepanel.content} dispatch={dispatch} language={language} transport={transport} />
      </div>
      <ResizeBar
        scrollContainer={container}
        withBorder={false}
        onWidth={(widthInPx) => {
          setWidth(widthInPx);
          dispatch({ t: "updateSidepanelWidthInPx", c: { widthInPx } });
        }}
      />
    </div>
  );
}
