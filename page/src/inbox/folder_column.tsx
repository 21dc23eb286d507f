import { RefObject, useLayoutEffect, useRef } from "react";

import { useReportedScrollTop, useResizableWidth } from "../hooks";
import { usePage } from "../page_context";
import { unknownVariant } from "../web_page_action";
import { pressable } from "../widgets/pressable";
import { ResizeBar } from "../widgets/resize_bar";
import { Spinner } from "../widgets/spinner";
import { WindowedList } from "../widgets/windowed_list";
import { formatDateTime } from "./format";
import { InboxTrayIcon } from "./icons";
import { colorFamily, FolderContent, FolderContentMessage, FolderContentSuccess, InboxFolder, Uuid } from "./types";
import { FolderWording } from "./wording";

// A message row is 128 px high and its wrapper draws a 1 px line under it: the list's spacers and its
// first-row arithmetic use the height a row really takes, or the list drifts while it scrolls.
export const MESSAGE_ROW_HEIGHT_IN_PX = 128;
export const MESSAGE_ROW_PITCH_IN_PX = MESSAGE_ROW_HEIGHT_IN_PX + 1;

interface RowProps {
  message: FolderContentMessage;
  selected: boolean;
  wording: FolderWording;
}

export function MessageRow({ message, selected, wording }: RowProps) {
  const { dispatch } = usePage();
  const family = colorFamily(message.messageColor);
  const classes = ["message-row", family];
  if (selected) classes.push("selected");
  return (
    <div
      className={classes.join(" ")}
      message-id={`id-${message.uuid}`}
      {...pressable(() => dispatch({ t: "inboxSelectMessage", c: { messageUuid: message.uuid } }), "mousedown")}
    >
      <div className="message-row-line">
        <b className="message-row-from">{message.from ?? wording.folderContent.noSender}</b>
        <span className="message-row-time">{formatDateTime(message.messageDeliveryTime, wording)}</span>
      </div>
      <div className="message-row-line">
        <span className="message-row-text">{message.subject ?? wording.folderContent.noSubject}</span>
      </div>
      <div className="message-row-line message-row-preview">
        <span className="message-row-text">{message.preview === null ? wording.folderContent.noBody : message.preview.trim()}</span>
      </div>
      <div className="message-row-line">
        <span className="class-badge">{message.class ?? "\u00a0"}</span>
      </div>
    </div>
  );
}

interface ListProps {
  content: FolderContentSuccess;
  wording: FolderWording;
  // Moves the column to the state's scroll top when the back end has just reset the list; true when it did.
  followReset: () => boolean;
  // The column's element that scrolls the list.
  scrollContainer: RefObject<HTMLElement>;
}

function MessageList({ content, wording, followReset, scrollContainer }: ListProps) {
  const { dispatch } = usePage();
  if (content.messages.length === 0) {
    return (
      <div className="folder-empty">
        <InboxTrayIcon />
        <div>{wording.folderContent.empty(content.name ?? "")}</div>
        <InboxTrayIcon hidden={true} />
      </div>
    );
  }
  return (
    <div className="message-list">
      <WindowedList
        heightInPx={MESSAGE_ROW_PITCH_IN_PX}
        above={content.itemsAbove}
        below={content.itemsBelow}
        rowCount={content.messages.length}
        scrollContainer={scrollContainer}
        onScroll={(itemsAbove) => dispatch({ t: "inboxUpdateSelectedFolderItemsAbove", c: { itemsAbove } })}
        onOutOfView={followReset}
      >
        {content.messages.map((message) => (
          <div key={message.uuid} className="message-row-frame">
            <MessageRow message={message} selected={message.uuid === content.selectedMessageUuid} wording={wording} />
          </div>
        ))}
      </WindowedList>
    </div>
  );
}

// Whether a state shows a list the back end has just reloaded without selecting another folder (a rebuild,
// after files were added or removed): it starts at the first row with its scroll top at 0 and the first row
// selected, and since the last render the hierarchy was rebuilt or the selection moved from another message
// to that row. An older answer that arrives late changes neither, so it does not move the column; nor does
// the first selection of a folder just opened (the column was put at its top when the folder was selected).
export function isListReset(
  content: FolderContent,
  scrollTopInPx: number,
  since: { selection: Uuid | null; hierarchyKey: number },
  hierarchyKey: number,
): boolean {
  if (content.t !== "success") return false;
  const { itemsAbove, messages, selectedMessageUuid } = content.c;
  return (
    itemsAbove === 0 &&
    scrollTopInPx === 0 &&
    messages.length > 0 &&
    selectedMessageUuid === messages[0].uuid &&
    ((since.selection !== null && selectedMessageUuid !== since.selection) || hierarchyKey !== since.hierarchyKey)
  );
}

function FolderContentView({ content, wording, followReset, scrollContainer }: { content: FolderContent } & Omit<ListProps, "content">) {
  switch (content.t) {
    case "empty":
      return (
        <div className="centred-both">
          <div className="folder-no-selected">{wording.folderContent.noSelected}</div>
        </div>
      );
    case "loading":
      return (
        <div className="centred-both folder-loading">
          <Spinner sizeInPx={100} />
          <div>{wording.folderContent.loading}</div>
        </div>
      );
    case "error":
      return (
        <div className="folder-error">
          <div>{wording.folderContent.error}</div>
          <div>{JSON.stringify(content.c)}</div>
        </div>
      );
    case "success":
      return <MessageList content={content.c} wording={wording} followReset={followReset} scrollContainer={scrollContainer} />;
    default:
      return unknownVariant(content);
  }
}

// The selected folder's messages: the window of rows the back end sent, between two spacers.
export function InboxFolderColumn({ folder, hierarchyKey, wording }: { folder: InboxFolder; hierarchyKey: number; wording: FolderWording }) {
  const { dispatch } = usePage();
  const [width, onWidth] = useResizableWidth(folder.widthInPx, (widthInPx) =>
    dispatch({ t: "inboxUpdateSelectedFolderWidthInPx", c: { widthInPx } }),
  );
  // Restored at mount and when another folder is selected; otherwise the user's scrolling is left alone,
  // unless the back end reset the list where the column no longer shows any of its rows.
  const scroll = useReportedScrollTop<HTMLDivElement>(
    (scrollTopInPx) => dispatch({ t: "inboxUpdateSelectedFolderScrollTopInPx", c: { scrollTopInPx } }),
    folder.scrollTopInPx,
    folder.triggerScrollReset,
  );

  // The selection and hierarchy of the last render; written after the list's own check of this render.
  const content = folder.content;
  const selection = content.t === "success" ? content.c.selectedMessageUuid : null;
  const previous = useRef({ selection, hierarchyKey });
  useLayoutEffect(() => {
    previous.current = { selection, hierarchyKey };
  });
  const followReset = () => {
    if (!isListReset(content, folder.scrollTopInPx, previous.current, hierarchyKey)) return false;
    scroll.restore(folder.scrollTopInPx);
    return true;
  };

  return (
    <div className="inbox-column">
      <div ref={scroll.ref} className="inbox-folder-column" tabIndex={-1} style={{ width: `${width}px` }} onScroll={scroll.onScroll}>
        <FolderContentView content={content} wording={wording} followReset={followReset} scrollContainer={scroll.ref} />
      </div>
      <ResizeBar scrollContainer={scroll.ref} withBorder={true} onWidth={onWidth} />
    </div>
  );
}
