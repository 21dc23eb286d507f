import "./panels.css";

import { Transport } from "../transport";
import { Dispatch, Language, SidepanelState } from "../types";
import { FiltersPanel } from "./filters_panel";
import { ExportersPanel, SettingsPanel, ViewsPanel } from "./other_panels";
import { FilterQuery, SourcesContent } from "./side_panel_logic";
import { SourcesPanel } from "./sources_panel";

interface Props {
  content: SidepanelState["content"];
  dispatch: Dispatch;
  language: Language;
  transport: Transport;
}

// The panel named by the side panel content's tag; a tag the page does not know, or a record without its
// content, renders nothing.
export function SidepanelContent({ content, dispatch, language, transport }: Props) {
  const c = content.c as Record<string, unknown> | undefined | null;
  if (content.t === "exporters") return <ExportersPanel dispatch={dispatch} language={language} />;
  if (typeof c !== "object" || c === null) return null;
  switch (content.t) {
    case "sources":
      return <SourcesPanel content={c as unknown as SourcesContent} dispatch={dispatch} language={language} transport={transport} />;
    case "filters":
      return <FiltersPanel content={c as { query: FilterQuery }} dispatch={dispatch} language={language} />;
    case "views":
      return <ViewsPanel content={c as { selectedView: { t: string } }} dispatch={dispatch} language={language} />;
    case "settings":
      return <SettingsPanel content={c as { language: { t: string } }} dispatch={dispatch} language={language} />;
    default:
      return null;
  }
}
