// The participants' part of the page state: the content of the main panel {"t": "participants", "c": ...}, as
// the back end writes it.

// One row of a participant list; its counts are seen from the row's participant.
export interface ParticipantRow {
  name: string;
  index: number;
  receivedMessageCount: number;
  sentMessageCount: number;
}

export interface ParticipantsWebPageState {
  scrollTopInPx: number | null;
  itemsAbove: number;
  itemsBelow: number;
  // The window of the list of all participants that the back end chose (at most 150 rows).
  allParticipants: ParticipantRow[];
  participantCountDigit: number;
  maxMessageCount: number;
  selectedParticipant: ParticipantRow | null;
  penfriendsOfSomeone: ParticipantRow[];
}
