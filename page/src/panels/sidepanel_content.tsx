import "./panels.css";

import { SidepanelContentState } from "../types";
import { unknownVariant } from "../web_page_action";
import { FiltersPanel } from "./filters_panel";
import { ExportersPanel, SettingsPanel, ViewsPanel } from "./other_panels";
import { SourcesPanel } from "./sources_panel";

// The panel named by the side panel content's tag; a tag the page does not know, or a record without its
// content, renders nothing.
export function SidepanelContent({ content }: { content: SidepanelContentState }) {
  if (content.t === "exporters") return <ExportersPanel />;
  if (typeof content.c !== "object" || content.c === null) return null;
  switch (content.t) {
    case "sources":
      return <SourcesPanel content={content.c} />;
    case "filters":
      return <FiltersPanel content={content.c} />;
    case "views":
      return <ViewsPanel content={content.c} />;
    case "settings":
      return <SettingsPanel content={content.c} />;
    default:
      return unknownVariant(content);
  }
}
