import { useMemo } from "react";

import { useReportedScrollTop } from "../hooks";
import { usePage } from "../page_context";
import { unknownVariant } from "../web_page_action";
import { pressable } from "../widgets/pressable";
import { fileIconPath, formatDateTime, formatSize } from "./format";
import { sanitizeHtmlBody } from "./sanitize";
import { AttachmentPreview, colorFamily, InboxMessage, MessageBody, MessageColor, MessageContentSuccess } from "./types";
import { MessageWording } from "./wording";

type Family = "green" | "red" | "blue";

type ListedAttachment = AttachmentPreview & { fileName: string; size: number };

export function AttachmentChip({ attachment, wording }: { attachment: ListedAttachment; wording: MessageWording }) {
  const { dispatch } = usePage();
  const icon = fileIconPath(attachment.fileName);
  return (
    <div
      className="attachment-chip"
      {...pressable(() => dispatch({ t: "inboxOpenAttachment", c: { attachmentUuid: attachment.uuid } }), "mousedown")}
    >
      {icon !== null && <img className="attachment-chip-icon" src={icon} alt="" />}
      <span className="attachment-chip-name">{attachment.fileName}</span>
      <span className="attachment-chip-size">{` (${formatSize(attachment.size, wording)})`}</span>
    </div>
  );
}

function HtmlBody({ html }: { html: string }) {
  const clean = useMemo(() => sanitizeHtmlBody(html), [html]);
  return <div className="message-body-html" dangerouslySetInnerHTML={{ __html: clean }} />;
}

function BodyBlock({ message, family, wording }: { message: MessageContentSuccess; family: Family; wording: MessageWording }) {
  const { dispatch } = usePage();
  const body: MessageBody = message.body;
  const button = (kind: "text" | "html", label: string) => (
    <div
      className={body.t === kind ? `body-version-button ${kind} selected ${family}` : `body-version-button ${kind}`}
      {...pressable(() => dispatch({ t: "inboxChangeBodyFavoriteVersion", c: { bodyFavoriteVersion: { t: kind } } }), "mousedown")}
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

export function ColorBar({ uuid, color, wording }: { uuid: string; color: MessageColor | null; wording: MessageWording }) {
  const { dispatch } = usePage();
  const send = (next: MessageColor | null) => dispatch({ t: "inboxChangeMessageColor", c: { messageUuid: uuid, color: next } });
  return (
    <div className="color-bar">
      {color?.t !== "blue" && (
        <div className="color-bar-button red" {...pressable(() => send(color === null ? { t: "red" } : null))}>
          {wording.red}
        </div>
      )}
      {color?.t !== "red" && (
        <div className="color-bar-button blue" {...pressable(() => send(color === null ? { t: "blue" } : null))}>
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

function MessageCard({ message, openAttachmentError, wording }: { message: MessageContentSuccess; openAttachmentError: { t: string } | null; wording: MessageWording }) {
  const { dispatch } = usePage();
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
                <AttachmentChip key={attachment.uuid} attachment={attachment} wording={wording} />
              ))}
            </div>
          </div>
        )}
        <div className="message-separator" />
        <BodyBlock message={message} family={family} wording={wording} />
      </div>
      {openAttachmentError !== null && chips.length > 0 && (
        <div className="attachment-error-box">
          <div className="attachment-error-text">
            <div>{wording.openAttachmentError}</div>
            <div>{JSON.stringify(openAttachmentError)}</div>
          </div>
          <div className="attachment-error-close" {...pressable(() => dispatch({ t: "inboxCloseOpenAttachmentErrorPopUp" }))}>
            X
          </div>
        </div>
      )}
      <ColorBar uuid={message.uuid} color={message.messageColor} wording={wording} />
    </div>
  );
}

function MessageContentView({ message, openAttachmentError, wording }: Props) {
  const content = message.content;
  switch (content.t) {
    case "empty":
      return (
        <div className="message-padding">
          <div className="message-empty" />
        </div>
      );
    case "loading":
      return null;
    case "error":
      return (
        <div className="message-padding">
          <div className="message-error">
            <div>{wording.error}</div>
            <div>{JSON.stringify(content.c)}</div>
          </div>
        </div>
      );
    case "success":
      return <MessageCard message={content.c} openAttachmentError={openAttachmentError} wording={wording} />;
    default:
      return unknownVariant(content);
  }
}

interface Props {
  message: InboxMessage;
  openAttachmentError: { t: string } | null;
  wording: MessageWording;
}

// The selected message: its header, recipients, attachments and body, and the red/blue bar at the bottom.
export function InboxMessageColumn(props: Props) {
  const { dispatch } = usePage();
  const scroll = useReportedScrollTop<HTMLDivElement>(
    (scrollTopInPx) => dispatch({ t: "inboxUpdateSelectedMessageScrollTopInPx", c: { scrollTopInPx } }),
    props.message.scrollTopInPx,
    props.message.triggerScrollReset,
  );
  return (
    <div className="inbox-message-column">
      <div ref={scroll.ref} className="inbox-message-scroll" onScroll={scroll.onScroll}>
        <MessageContentView {...props} />
      </div>
    </div>
  );
}
