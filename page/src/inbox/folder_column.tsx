import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { throttle } from "../rate_limiters";
import { Dispatch } from "../types";
import { ResizeBar } from "../widgets/resize_bar";
import { Spinner } from "../widgets/spinner";
import { WindowedList } from "../widgets/windowed_list";
import { formatDateTime } from "./format";
import { InboxTrayIcon } from "./icons";
import { colorFamily, FolderContentMessage, FolderContentSuccess, InboxFolder } from "./types";
import { FolderWording } from "./wording";

// A message row is 128 px high and its wrapper draws a 1 px line under it: the list's spacers and its
// first-row arithmetic use the height a row really takes, or the list drifts while it scrolls.
export const MESSAGE_ROW_HEIGHT_IN_PX = 128;
export const MESSAGE_ROW_PITCH_IN_PX = MESSAGE_ROW_HEIGHT_IN_PX + 1;

const SCROLL_CONTAINER_CLASS = "inbox-folder-column";

interface RowProps {
  message: FolderContentMessage;
  selected: boolean;
  dispatch: Dispatch;
  wording: FolderWording;
}

export function MessageRow({ message, selected, dispatch, wording }: RowProps) {
  const family = colorFamily(message.messageColor);
  const classes = ["message-row", family];
  if (selected) classes.push("selected");
  return (
    <div
      className={classes.join(" ")}
      message-id={`id-${message.uuid}`}
      onMouseDown={() => dispatch({ t: "inboxSelectMessage", c: { messageUuid: message.uuid } })}
    >
      <div className="message-row-line">
        <b className="message-row-from">{message.from ?? wording.folderContent.noSender}</b>
        <span className="message-row-time">{formatDateTime(message.messageDeliveryTime, wording)}</span>
      </div>
      <div className="message-row-line">{message.subject ?? wording.folderContent.noSubject}</div>
      <div className="message-row-line message-row-preview">
        {message.preview === null ? wording.folderContent.noBody : message.preview.trim()}
      </div>
      <div className="message-row-line">
        <span className="class-badge">{message.class ?? "\u00a0"}</span>
      </div>
    </div>
  );
}

function MessageList({ content, dispatch, wording }: { content: FolderContentSuccess; dispatch: Dispatch; wording: FolderWording }) {
  const onScroll = useCallback(
    (itemsAbove: number) => dispatch({ t: "inboxUpdateSelectedFolderItemsAbove", c: { itemsAbove } }),
    [dispatch],
  );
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
        scrollContainerSelector={`.${SCROLL_CONTAINER_CLASS}`}
        onScroll={onScroll}
      >
        {content.messages.map((message) => (
          <div key={message.uuid} className="message-row-frame">
            <MessageRow
              message={message}
              selected={message.uuid === content.selectedMessageUuid}
              dispatch={dispatch}
              wording={wording}
            />
          </div>
        ))}
      </WindowedList>
    </div>
  );
}

interface Props {
  folder: InboxFolder;
  dispatch: Dispatch;
  wording: FolderWording;
}

// The selected folder's messages: the window of rows the back end sent, between two spacers.
export function InboxFolderColumn({ folder, dispatch, wording }: Props) {
  const [width, setWidth] = useState(folder.widthInPx);
  const container = useRef<HTMLDivElement>(null);
  const reportTop = useMemo(
    () => throttle((scrollTopInPx: number) => dispatch({ t: "inboxUpdateSelectedFolderScrollTopInPx", c: { scrollTopInPx } }), 100),
    [dispatch],
  );

  // Restored at mount and when another folder is selected; otherwise the user's scrolling is left alone.
  useEffect(() => {
    if (container.current) container.current.scrollTop = folder.scrollTopInPx;
  }, [folder.triggerScrollReset]);

  const content = folder.content;
  let inner = null;
  if (content.t === "empty") {
    inner = (
      <div className="centred-both">
        <div className="folder-no-selected">{wording.folderContent.noSelected}</div>
      </div>
    );
  } else if (content.t === "loading") {
    inner = (
      <div className="centred-both folder-loading">
        <Spinner sizeInPx={100} />
        <div>{wording.folderContent.loading}</div>
      </div>
    );
  } else if (content.t === "error") {
    inner = (
      <div className="folder-error">
        <div>{wording.folderContent.error}</div>
        <div>{JSON.stringify(content.c)}</div>
      </div>
    );
  } else if (content.t === "success") {
    inner = <MessageList content={content.c} dispatch={dispatch} wording={wording} />;
  }

  return (
    <div className="inbox-column">
      <div
        ref={container}
        className={SCROLL_CONTAINER_CLASS}
        style={{ width: `${width}px` }}
        onScroll={(event) => reportTop(event.currentTarget.scrollTop)}
      >
        {inner}
      </div>
      <ResizeBar
        scrollContainer={container}
        withBorder={true}
        onWidth={(widthInPx) => {
          setWidth(widthInPx);
          dispatch({ t: "inboxUpdateSelectedFolderWidthInPx", c: { widthInPx } });
        }}
      />
    </div>
  );
}
