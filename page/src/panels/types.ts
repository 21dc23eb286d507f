// The side panels' part of the page state, as the back end writes it: the sources list and the filter query
// (which the page also sends back whole).

// A PstError as the back end writes it: {"t": variant, "c": content}.
export interface ErrorJson {
  t: string;
  c?: unknown;
}

export type SourceStatus = { t: "loading"; c?: undefined } | { t: "failedToLoad"; c: ErrorJson | null } | { t: "loaded"; c?: undefined };

export interface Source {
  fileName: string;
  path: string;
  status: SourceStatus;
}

export interface SourcesContent {
  dragAndDropIsEnabled: boolean;
  sources: Source[];
}

export type SearchMode = { t: "regular" } | { t: "caseInsensitive" };

// All nine keys of the filter query, as the back end gives it and as the page sends it.
export interface FilterQuery {
  subject: string;
  body: string;
  senderName: string;
  recipientName: string;
  fromDeliveryTime: string;
  toDeliveryTime: string;
  incorectDeliveryTimeRange: boolean;
  attachmentFileName: string;
  searchMode: SearchMode;
}

// The values the filters panel edits: everything but the flag the back end computes.
export type FilterFields = Omit<FilterQuery, "incorectDeliveryTimeRange">;
