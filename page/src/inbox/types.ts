// The inbox's part of the page state: the content of the main panel {"t": "inbox", "c": ...}, as the back
// end writes it.

export type Uuid = string;

export type MessageColor = { t: "red" } | { t: "blue" };

export interface HierarchyPstNode {
  uuid: Uuid;
  name: string;
  index: number;
  revIndex: number;
}

export interface HierarchyFolderNode {
  uuid: Uuid;
  name: string | null;
  messageCount: number;
  depth: number;
  redMessageCount: number;
  blueMessageCount: number;
}

export type HierarchyNode = { t: "pst"; c: HierarchyPstNode } | { t: "folder"; c: HierarchyFolderNode };

export interface InboxHierarchy {
  widthInPx: number;
  scrollTopInPx: number;
  scrollLeftInPx: number;
  nodes: HierarchyNode[];
  selectedFolderUuid: Uuid | null;
}

export interface FolderContentMessage {
  uuid: Uuid;
  class: string | null;
  subject: string | null;
  from: string | null;
  preview: string | null;
  messageDeliveryTime: string | null;
  messageColor: MessageColor | null;
}

export interface FolderContentSuccess {
  selectedMessageUuid: Uuid | null;
  name: string | null;
  messages: FolderContentMessage[];
  itemsAbove: number;
  itemsBelow: number;
}

export type FolderContent =
  | { t: "empty" }
  | { t: "loading" }
  | { t: "success"; c: FolderContentSuccess }
  | { t: "error"; c: { t: "folderNotFound" } | { t: "folderNotReadable" } | { t: "pstFileIsNotLoaded" } };

export interface InboxFolder {
  widthInPx: number;
  scrollTopInPx: number;
  triggerScrollReset: Uuid | null;
  content: FolderContent;
}

export type MessageBody = { t: "none" } | { t: "text"; c: string } | { t: "html"; c: string | null };

export interface AttachmentPreview {
  uuid: Uuid;
  size: number | null;
  fileName: string | null;
}

export interface MessageContentSuccess {
  uuid: Uuid;
  class: string | null;
  subject: string | null;
  from: string | null;
  canChangeBodyFavoriteVersion: boolean;
  body: MessageBody;
  messageDeliveryTime: string | null;
  displayTo: string[];
  displayCc: string[];
  displayBcc: string[];
  messageSize: number | null;
  importance: { t: "low" | "normal" | "high" };
  sensitivity: { t: "normal" | "personal" | "private" | "confidential" };
  attachments: AttachmentPreview[];
  messageColor: MessageColor | null;
}

export type MessageContent =
  | { t: "empty" }
  | { t: "loading" }
  | { t: "error"; c: { t: "messageNotFound" } | { t: "pstFileIsNotLoaded" } }
  | { t: "success"; c: MessageContentSuccess };

export interface InboxMessage {
  scrollTopInPx: number;
  triggerScrollReset: Uuid | null;
  content: MessageContent;
}

export interface InboxWebPageState {
  hierarchy: InboxHierarchy;
  selectedFolder: InboxFolder;
  selectedMessage: InboxMessage;
  openAttachmentError: { t: string } | null;
}

// The palette of a message: green when unmarked.
export function colorFamily(color: MessageColor | null): "green" | "red" | "blue" {
  return color === null ? "green" : color.t;
}
