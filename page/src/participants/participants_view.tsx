import "./participants.css";

import { CSSProperties, ReactNode } from "react";

import { useReportedScrollTop } from "../hooks";
import { usePage } from "../page_context";
import { pickWording } from "../types";
import { WindowedList } from "../widgets/windowed_list";
import { ParticipantRow, ParticipantsWebPageState } from "./types";
import { PARTICIPANTS_WORDING_EN, PARTICIPANTS_WORDING_FR, ParticipantsWording } from "./wording";

export const PARTICIPANT_ROW_HEIGHT_IN_PX = 24;
// A bar's width in percent of its cell: the count against the largest count of the list (0 for an empty list).
export function barWidthPercent(count: number, maxMessageCount: number): number {
  return maxMessageCount > 0 ? (100 * count) / maxMessageCount : 0;
}

// The four cells every line of both columns has: the index (as wide as the list's longest index), the name,
// the received bar aligned right and the sent bar aligned left.
function Line({
  digits,
  index,
  name,
  received,
  sent,
  className,
  onClick,
}: {
  digits: number;
  index: ReactNode;
  name: ReactNode;
  received: ReactNode;
  sent: ReactNode;
  className?: string;
  onClick?: () => void;
}) {
  const style: CSSProperties = { gridTemplateColumns: `${digits * 12}px minmax(0, 1fr) 20% 20%` };
  return (
    <div className={className ? `participants-line ${className}` : "participants-line"} style={style} onClick={onClick}>
      <div className="participants-index">{index}</div>
      <div className="participants-name">{name}</div>
      <div className="participants-received">{received}</div>
      <div className="participants-sent">{sent}</div>
    </div>
  );
}

function Bar({ kind, count, max }: { kind: "received" | "sent"; count: number; max: number }) {
  return (
    <div className={`participants-bar participants-bar-${kind}`} style={{ width: `${barWidthPercent(count, max)}%` }} data-testid={`bar-${kind}`}>
      <span className="participants-bar-count">{count}</span>
    </div>
  );
}

function barsOf(row: { receivedMessageCount: number; sentMessageCount: number }, max: number) {
  return {
    received: <Bar kind="received" count={row.receivedMessageCount} max={max} />,
    sent: <Bar kind="sent" count={row.sentMessageCount} max={max} />,
  };
}

function Heading({ digits, title, wording }: { digits: number; title: string; wording: ParticipantsWording }) {
  return (
    <>
      <div className="participants-line participants-title-line" style={{ gridTemplateColumns: `${digits * 12}px minmax(0, 1fr)` }}>
        <div className="participants-index" />
        <div className="participants-title">{title}</div>
      </div>
      <Line
        digits={digits}
        index=""
        name={wording.grid.header.name}
        received={wording.grid.header.receivedMessageCount}
        sent={wording.grid.header.sentMessageCount}
        className="participants-header"
      />
    </>
  );
}

function ParticipantLine({ row, digits, max, selected }: { row: ParticipantRow; digits: number; max: number; selected: boolean }) {
  const { dispatch } = usePage();
  const bars = barsOf(row, max);
  return (
    <Line
      digits={digits}
      index={row.index}
      name={row.name}
      received={bars.received}
      sent={bars.sent}
      className={selected ? "participants-row selected" : "participants-row"}
      onClick={() => dispatch({ t: "participantsGetPenfriendsOfSomeone", c: { name: row.name } })}
    />
  );
}

// The selected participant and the people exchanged with; these lines react to nothing.
function Detail({ state, wording }: { state: ParticipantsWebPageState; wording: ParticipantsWording }) {
  const digits = state.participantCountDigit;
  const max = state.maxMessageCount;
  const selected = state.selectedParticipant;
  const own = barsOf(selected ?? { receivedMessageCount: 0, sentMessageCount: 0 }, max);
  return (
    <div className="participants-sticky participants-detail" data-testid="participants-detail">
      <Heading digits={digits} title={wording.penfriendSelected.title} wording={wording} />
      <Line digits={digits} index="" name={selected?.name ?? ""} received={own.received} sent={own.sent} className="participants-selected" />
      {state.penfriendsOfSomeone.map((row) => {
        const bars = barsOf(row, max);
        return (
          <Line
            key={row.name}
            digits={digits}
            index={row.index}
            name={
              <>
                <span className="participants-arrow">↳</span>
                {row.name}
              </>
            }
            received={bars.received}
            sent={bars.sent}
            className="participants-penfriend"
          />
        );
      })}
    </div>
  );
}

// Every participant ranked by traffic, as a windowed list of 24 px rows, and the detail of the selected one.
export function ParticipantsView({ participants }: { participants: ParticipantsWebPageState }) {
  const { dispatch, language } = usePage();
  const wording = pickWording(language, PARTICIPANTS_WORDING_FR, PARTICIPANTS_WORDING_EN);
  // Restored once, at mount; afterwards the user's scrolling is only reported.
  const scroll = useReportedScrollTop<HTMLDivElement>(
    (scrollTopInPx) => dispatch({ t: "participantsUpdateScrollTopInPx", c: { scrollTopInPx } }),
    participants.scrollTopInPx ?? 0,
    "mount",
  );
  const digits = participants.participantCountDigit;
  const max = participants.maxMessageCount;
  const selectedName = participants.selectedParticipant?.name;
  return (
    <div className="participants-view" ref={scroll.ref} onScroll={scroll.onScroll}>
      <div className="participants-column" data-testid="participants-list">
        <div className="participants-sticky">
          <Heading digits={digits} title={wording.grid.title} wording={wording} />
        </div>
        <WindowedList
          heightInPx={PARTICIPANT_ROW_HEIGHT_IN_PX}
          above={participants.itemsAbove}
          below={participants.itemsBelow}
          rowCount={participants.allParticipants.length}
          scrollContainer={scroll.ref}
          onScroll={(itemsAbove) => dispatch({ t: "participantsUpdateItemsAbove", c: { itemsAbove } })}
        >
          {participants.allParticipants.map((row) => (
            <ParticipantLine key={row.name} row={row} digits={digits} max={max} selected={row.name === selectedName} />
          ))}
        </WindowedList>
      </div>
      <Detail state={participants} wording={wording} />
    </div>
  );
}
