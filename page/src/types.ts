// The parts of the back end's page state (RootWebPageState) that the frame reads. Views and panels read their
// own content records.

export type Language = { t: "fr" } | { t: "en" };

export type Tagged<T extends string, C = undefined> = C extends undefined ? { t: T; c?: undefined } : { t: T; c: C };

export type SidepanelName = "sources" | "filters" | "views" | "settings" | "exporters";

export interface SidepanelState {
  scrollTopInPx: number;
  widthInPx: number;
  content: { t: SidepanelName | string; c?: unknown };
}

export type MainpanelState =
  | { t: "home"; c: { velmorVersion: string } }
  | { t: "loading"; c?: undefined }
  | { t: string; c?: unknown };

export type PopUpState = { t: "disclaimer"; c?: undefined } | { t: string; c?: unknown };

export interface RootWebPageState {
  popUp: PopUpState | null;
  sidepanel: SidepanelState | null;
  mainpanel: MainpanelState;
  language: Language;
}

// One user input, {"t": <tag>, "c": <content>}.
export interface WebPageAction {
  t: string;
  c?: unknown;
}

export type Dispatch = (action: WebPageAction) => void;

// The French record when the language is French, the English one otherwise.
export function pickWording<W>(language: Language, fr: W, en: W): W {
  return language.t === "fr" ? fr : en;
}
