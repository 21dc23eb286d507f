// One user input, as the back end's action reader takes it (api/web_page_action): {"t": <tag>, "c": <members>}.
// The 36 variants in the back end's order; `dispatch` takes only these, so a misspelt tag or a wrong member
// fails the type check.

import type { FilterQuery } from "./panels/types";

export type Uuid = string;

export type SidepanelName = "sources" | "filters" | "views" | "settings" | "exporters";
export type ViewName = "inbox" | "participants" | "timeline" | "headlines";
export type LanguageName = "fr" | "en";
export type MessageColorName = "red" | "blue";
export type BodyFavoriteVersion = "html" | "text";

type Unit<T extends string> = { t: T; c?: undefined };
type With<T extends string, C> = { t: T; c: C };

export type WebPageAction =
  | Unit<"closePopUp">
  | With<"openPopUp", { popUp: { t: "exportersPstCompressor" } }>
  | With<"selectSidepanel", { sidepanel: { t: SidepanelName } | null }>
  | With<"changeLanguage", { language: { t: LanguageName } }>
  | With<"selectView", { view: { t: ViewName } }>
  | With<"updateSidepanelWidthInPx", { widthInPx: number }>
  | Unit<"loadPstFilesFromFileExplorer">
  | With<"loadPstFilesFromDragAndDrop", { filePaths: string[] }>
  | With<"updateSidepanelScrollTopInPx", { scrollTopInPx: number }>
  | With<"removePstFile", { path: string }>
  | With<"updateFilterQuery", { query: FilterQuery }>
  | Unit<"openVaultInFileManager">
  | With<"inboxUpdateHierarchyScrollTopInPx", { scrollTopInPx: number }>
  | With<"inboxUpdateHierarchyScrollLeftInPx", { scrollLeftInPx: number }>
  | With<"inboxUpdateHierarchyWidthInPx", { widthInPx: number }>
  | With<"inboxSelectFolder", { folderUuid: Uuid }>
  | With<"inboxUpdateSelectedFolderScrollTopInPx", { scrollTopInPx: number }>
  | With<"inboxUpdateSelectedFolderWidthInPx", { widthInPx: number }>
  | With<"inboxUpdateSelectedFolderItemsAbove", { itemsAbove: number }>
  | With<"inboxSelectMessage", { messageUuid: Uuid }>
  | With<"inboxUpdateSelectedMessageScrollTopInPx", { scrollTopInPx: number }>
  | With<"inboxChangeBodyFavoriteVersion", { bodyFavoriteVersion: { t: BodyFavoriteVersion } }>
  | With<"inboxOpenAttachment", { attachmentUuid: Uuid }>
  | Unit<"inboxCloseOpenAttachmentErrorPopUp">
  | With<"inboxChangeMessageColor", { messageUuid: Uuid; color: { t: MessageColorName } | null }>
  | With<"exportersPstCompressorSelectPst", { pstUuid: Uuid }>
  | Unit<"exportersPstCompressorRestart">
  | With<"exportersPstCompressorSetShouldDeleteRedMessages", { shouldDeleteRedMessages: boolean }>
  | With<"participantsGetPenfriendsOfSomeone", { name: string }>
  | With<"participantsUpdateScrollTopInPx", { scrollTopInPx: number }>
  | With<"participantsUpdateItemsAbove", { itemsAbove: number }>
  | With<"timelineUpdateScrollTopInPx", { scrollTopInPx: number }>
  | With<"headlinesSelectKey", { selectedKey: string | null }>
  | With<"headlinesUpdateScrollTopInPx", { scrollTopInPx: number }>
  | With<"headlinesUpdateItemsAbove", { itemsAbove: number }>
  | With<"headlinesUpdateBanList", { banList: string }>;

export type WebPageActionTag = WebPageAction["t"];

// Every tag once, in the back end's variant order; the record type makes the list complete (a tag missing
// here, or one that is no action, fails the type check).
const TAG_ORDER: Record<WebPageActionTag, number> = {
  closePopUp: 0,
  openPopUp: 1,
  selectSidepanel: 2,
  changeLanguage: 3,
  selectView: 4,
  updateSidepanelWidthInPx: 5,
  loadPstFilesFromFileExplorer: 6,
  loadPstFilesFromDragAndDrop: 7,
  updateSidepanelScrollTopInPx: 8,
  removePstFile: 9,
  updateFilterQuery: 10,
  openVaultInFileManager: 11,
  inboxUpdateHierarchyScrollTopInPx: 12,
  inboxUpdateHierarchyScrollLeftInPx: 13,
  inboxUpdateHierarchyWidthInPx: 14,
  inboxSelectFolder: 15,
  inboxUpdateSelectedFolderScrollTopInPx: 16,
  inboxUpdateSelectedFolderWidthInPx: 17,
  inboxUpdateSelectedFolderItemsAbove: 18,
  inboxSelectMessage: 19,
  inboxUpdateSelectedMessageScrollTopInPx: 20,
  inboxChangeBodyFavoriteVersion: 21,
  inboxOpenAttachment: 22,
  inboxCloseOpenAttachmentErrorPopUp: 23,
  inboxChangeMessageColor: 24,
  exportersPstCompressorSelectPst: 25,
  exportersPstCompressorRestart: 26,
  exportersPstCompressorSetShouldDeleteRedMessages: 27,
  participantsGetPenfriendsOfSomeone: 28,
  participantsUpdateScrollTopInPx: 29,
  participantsUpdateItemsAbove: 30,
  timelineUpdateScrollTopInPx: 31,
  headlinesSelectKey: 32,
  headlinesUpdateScrollTopInPx: 33,
  headlinesUpdateItemsAbove: 34,
  headlinesUpdateBanList: 35,
};

export const WEB_PAGE_ACTION_TAGS: readonly WebPageActionTag[] = (Object.keys(TAG_ORDER) as WebPageActionTag[]).sort(
  (a, b) => TAG_ORDER[a] - TAG_ORDER[b],
);

export type Dispatch = (action: WebPageAction) => void;

// The end of a `switch` over a closed union: the type check fails when a variant has no case. A value the
// page does not know (a newer back end) gets here at run time and renders nothing.
export function unknownVariant(value: never): null {
  void value;
  return null;
}
