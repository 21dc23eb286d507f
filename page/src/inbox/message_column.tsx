import { useEffect, useMemo, useRef } from "react";

import { throttle } from "../rate_limiters";
import { Dispatch } from "../types";
import { fileIconPath, formatDateTime, formatSize } from "./format";
import { sanitizeHtmlBody } from "./sanitize";
import { AttachmentPreview, colorFamily, InboxMessage, MessageBody, MessageColor, MessageContentSuccess } from "./types";
import { MessageWording } from "./wording";

type Family = "green" | "red" | "blue";

type ListedAttachment = AttachmentPreview & { fileName: string; size: number };

export function AttachmentChip({ attachment, dispatch, wording }: { attachment: ListedAttachment; dispatch: Dispatch; wording: MessageWording }) {
  const icon = fileIconPath(attachment.fileName);
  return (
    <div className="attachment-chip" onMouseDown={() => dispatch({ t: "inboxOpenAttachment", c: { attachmentUuid: attachment.uuid } })}>
      {icon !== null && <img className="attachment-chip-icon" src={icon} alt="" />}
      <span>{`${attachment.fileName} (${formatSize(attachment.size, wording)})`}</span>
    </div>
  );
}

function HtmlBody({ html }: { html: string }) {
  const clean = useMemo(() => sanitizeHtmlBody(html), [html]);
  return <div className="message-body-html" dangerouslySetInnerHTML={{ __html: clean }} />;
}

function BodyBlock({ message, family, dispatch, wording }: { message: MessageContentSuccess; family: Family; dispatch: Dispatch; wording: MessageWording }) {
  const body: MessageBody = message.body;
  const button = (kind: "text" | "html", label: string) => (
    <div
      className={body.t === kind ? `body-version-button ${kind} selected ${family}` : `body-version-button ${kind}`}
      onMouseDown={() => dispatch({ t: "inboxChangeBodyFavoriteVersion", c: { bodyFavoriteVersion: { t: kind } } })}
    >
      {label}
    </div>
  );
  return (
    <div className="message-body">
      {message.canChangeBodyFavoriteVersion && (
        <div className="body-version-switch">
          {button("text", wording.body.text)}
          {button("html", wording.body.html)}
        </div>
      )}
      {body.t === "html" && <HtmlBody html={body.c ?? ""} />}
      {body.t === "text" && <div className="message-body-text">{body.c}</div>}
      {body.t === "none" && <div className="message-body-none">{wording.body.empty}</div>}
    </div>
  );
}

// A name with nothing to show: empty, white space, or only the C terminator some mail programs store
// ("\0" is what splitting an empty PR_DISPLAY_BCC of such a message gives).
const isBlankName = (name: string) => name.replace(/\0/g, "").trim() === "";

function Recipients({ message, wording }: { message: MessageContentSuccess; wording: MessageWording }) {
  const lines: [string, string[]][] = [
    [wording.recipient.to, message.displayTo.filter((n) => !isBlankName(n))],
    [wording.recipient.cc, message.displayCc.filter((n) => !isBlankName(n))],
    [wording.recipient.bcc, message.displayBcc.filter((n) => !isBlankName(n))],
  ];
  return (
    <div className="recipients-grid">
      {lines
        .filter(([, names]) => names.length > 0)
        .map(([label, names]) => (
          <div key={label} className="recipients-line">
            <div>{label}</div>
            <div className="recipient-chips">
              {names.map((name, i) => (
                <span key={i} className="badge recipient-chip">
                  {name}
                </span>
              ))}
            </div>
          </div>
        ))}
    </div>
  );
}

export function ColorBar({ uuid, color, dispatch, wording }: { uuid: string; color: MessageColor | null; dispatch: Dispatch; wording: MessageWording }) {
  const send = (next: MessageColor | null) => dispatch({ t: "inboxChangeMessageColor", c: { messageUuid: uuid, color: next } });
  return (
    <div className="color-bar">
      {color?.t !== "blue" && (
        <div className="color-bar-button red" onClick={() => send(color === null ? { t: "red" } : null)}>
          {wording.red}
        </div>
      )}
      {color?.t !== "red" && (
        <div className="color-bar-button blue" onClick={() => send(color === null ? { t: "blue" } : null)}>
          {wording.blue}
        </div>
      )}
    </div>
  );
}

function importanceText(message: MessageContentSuccess, wording: MessageWording): string | null {
  if (message.importance.t === "low") return wording.importance.low;
  if (message.importance.t === "high") return wording.importance.high;
  return null;
}

function sensitivityText(message: MessageContentSuccess, wording: MessageWording): string | null {
  const level = message.sensitivity.t;
  return level === "personal" || level === "private" || level === "confidential" ? wording.sensitivity[level] : null;
}

function MessageCard({ message, openAttachmentError, dispatch, wording }: { message: MessageContentSuccess; openAttachmentError: { t: string } | null; dispatch: Dispatch; wording: MessageWording }) {
  const family = colorFamily(message.messageColor);
  const chips = message.attachments.filter(
    (a): a is ListedAttachment => a.fileName !== null && a.size !== null,
  );
  const importance = importanceText(message, wording);
  const sensitivity = sensitivityText(message, wording);
  return (
    <div className={`message-card ${family}`}>
      <div className="message-card-body">
        <div className="message-header">
          <div className="message-header-first">
            <b className="message-from">{message.from ?? ""}</b>
            <span className="message-size">{formatSize(message.messageSize ?? 0, wording)}</span>
            <span className="message-time">{formatDateTime(message.messageDeliveryTime, wording)}</span>
            <span className="class-badge">{message.class ?? ""}</span>
          </div>
          <div className="message-header-second">
            <div className="message-subject-line">
              <span className="message-subject">{message.subject ?? ""}</span>
              {importance !== null && <span className="badge level-badge">{importance}</span>}
              {sensitivity !== null && <span className="badge level-badge">{sensitivity}</span>}
            </div>
            <Recipients message={message} wording={wording} />
          </div>
        </div>
        {message.attachments.length > 0 && (
          <div className="attachments-grid">
            <div>{wording.attachments}</div>
            <div className="attachment-chips">
              {chips.map((attachment) => (
                <AttachmentChip key={attachment.uuid} attachment={attachment} dispatch={dispatch} wording={wording} />
              ))}
            </div>
          </div>
        )}
        <div className="message-separator" />
        <BodyBlock message={message} family={family} dispatch={dispatch} wording={wording} />
      </div>
      {openAttachmentError !== null && chips.length > 0 && (
        <div className="attachment-error-box">
          <div className="attachment-error-text">
            <div>{wording.openAttachmentError}</div>
            <div>{JSON.stringify(openAttachmentError)}</div>
          </div>
          <div className="attachment-error-close" onClick={() => dispatch({ t: "inboxCloseOpenAttachmentErrorPopUp" })}>
            X
          </div>
        </div>
      )}
      <ColorBar uuid={message.uuid} color={message.messageColor} dispatch={dispatch} wording={wording} />
    </div>
  );
}

interface Props {
  message: InboxMessage;
  openAttachmentError: { t: string } | null;
  dispatch: Dispatch;
  wording: MessageWording;
}

// The selected message: its header, recipients, attachments and body, and the red/blue bar at the bottom.
export function InboxMessageColumn({ message, openAttachmentError, dispatch, wording }: Props) {
  const container = useRef<HTMLDivElement>(null);
  const reportTop = useMemo(
    () => throttle((scrollTopInPx: number) => dispatch({ t: "inboxUpdateSelectedMessageScrollTopInPx", c: { scrollTopInPx } }), 100),
    [dispatch],
  );

  useEffect(() => {
    if (container.current) container.current.scrollTop = message.scrollTopInPx;
  }, [message.triggerScrollReset]);

  const content = message.content;
  let inner = null;
  if (content.t === "empty") {
    inner = (
      <div className="message-padding">
        <div className="message-empty" />
      </div>
    );
  } else if (content.t === "error") {
    inner = (
      <div className="message-padding">
        <div className="message-error">
          <div>{wording.error}</div>
          <div>{JSON.stringify(content.c)}</div>
        </div>
      </div>
    );
  } else if (content.t === "success") {
    inner = <MessageCard message={content.c} openAttachmentError={openAttachmentError} dispatch={dispatch} wording={wording} />;
  }

  return (
    <div className="inbox-message-column">
      <div ref={container} className="inbox-message-scroll" onScroll={(event) => reportTop(event.currentTarget.scrollTop)}>
        {inner}
      </div>
    </div>
  );
}
