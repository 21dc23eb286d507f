// The parts of the back end's page state (RootWebPageState) that the frame reads, as closed unions: a
// `switch` over a tag ends in `unknownVariant`, so a variant without a case fails the type check. Views and
// panels read their own content records.

import type { HeadlinesWebPageState } from "./headlines/types";
import type { InboxWebPageState } from "./inbox/types";
import type { FilterQuery, SourcesContent } from "./panels/types";
import type { ParticipantsWebPageState } from "./participants/types";
import type { CompactorState } from "./popups/types";
import type { TimelineWebPageState } from "./timeline/types";
import type { LanguageName, SidepanelName, ViewName } from "./web_page_action";

export type { Dispatch, SidepanelName, WebPageAction } from "./web_page_action";

export type Language = { t: LanguageName };

export type SidepanelContentState =
  | { t: "sources"; c: SourcesContent }
  | { t: "filters"; c: { query: FilterQuery } }
  | { t: "views"; c: { selectedView: { t: ViewName } } }
  | { t: "settings"; c: { language: Language } }
  | { t: "exporters"; c?: unknown };

export interface SidepanelState {
  scrollTopInPx: number;
  widthInPx: number;
  content: SidepanelContentState;
}

export type MainpanelState =
  | { t: "home"; c: { velmorVersion: string } }
  | { t: "loading"; c?: undefined }
  | { t: "inbox"; c: InboxWebPageState }
  | { t: "timeline"; c: TimelineWebPageState }
  | { t: "participants"; c: ParticipantsWebPageState }
  | { t: "headlines"; c: HeadlinesWebPageState };

export type PopUpState = { t: "disclaimer"; c?: undefined } | { t: "exportersPstCompressor"; c: CompactorState };

export interface RootWebPageState {
  popUp: PopUpState | null;
  sidepanel: SidepanelState | null;
  mainpanel: MainpanelState;
  language: Language;
}

// The French record when the language is French, the English one otherwise.
export function pickWording<W>(language: Language, fr: W, en: W): W {
  return language.t === "fr" ? fr : en;
}
