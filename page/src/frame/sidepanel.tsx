import { useReportedScrollTop, useResizableWidth } from "../hooks";
import { usePage } from "../page_context";
import { SidepanelContent } from "../panels/sidepanel_content";
import { SidepanelState } from "../types";
import { ResizeBar } from "../widgets/resize_bar";

// The open side panel: a scroll container of its own width with a resize bar on its right edge; the panel
// named by its content's tag is drawn inside.
export function Sidepanel({ sidepanel }: { sidepanel: SidepanelState }) {
  const { dispatch } = usePage();
  const [width, onWidth] = useResizableWidth(sidepanel.widthInPx, (widthInPx) =>
    dispatch({ t: "updateSidepanelWidthInPx", c: { widthInPx } }),
  );
  // Set whenever the state's value changes (and at mount), if the container is elsewhere.
  const scroll = useReportedScrollTop<HTMLDivElement>(
    (scrollTopInPx) => dispatch({ t: "updateSidepanelScrollTopInPx", c: { scrollTopInPx } }),
    sidepanel.scrollTopInPx,
    sidepanel.scrollTopInPx,
  );

  return (
    <div className="sidepanel-column">
      <div ref={scroll.ref} className="sidepanel" style={{ width: `${width}px` }} onScroll={scroll.onScroll}>
        <SidepanelContent content={sidepanel.content} />
      </div>
      <ResizeBar scrollContainer={scroll.ref} withBorder={false} onWidth={onWidth} />
    </div>
  );
}
