// The participants view's texts, one record per language.

export interface ParticipantsWording {
  grid: {
    title: string;
    header: { name: string; receivedMessageCount: string; sentMessageCount: string };
  };
  penfriendSelected: { title: string };
}

export const PARTICIPANTS_WORDING_FR: ParticipantsWording = {
  grid: {
    title: "Liste des participants",
    header: { name: "Nom", receivedMessageCount: "Message(s) reçus", sentMessageCount: "Message(s) envoyé(s)" },
  },
  penfriendSelected: { title: "Détail des échanges" },
};

export const PARTICIPANTS_WORDING_EN: ParticipantsWording = {
  grid: {
    title: "List of participants",
    header: { name: "Name", receivedMessageCount: "Received Message(s)", sentMessageCount: "Sent Message(s)" },
  },
  penfriendSelected: { title: "Detail of exchanges" },
};
