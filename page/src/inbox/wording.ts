// The inbox view's texts, one record per column and language.

const NBSP = "\u00a0";

export interface HierarchyWording {
  title: string;
}

export const HIERARCHY_WORDING_FR: HierarchyWording = { title: "Dossiers" };
export const HIERARCHY_WORDING_EN: HierarchyWording = { title: "Folders" };

export interface FolderWording {
  badDate: string;
  folderContent: {
    noSelected: string;
    loading: string;
    error: string;
    empty: (name: string) => string;
    noSender: string;
    noSubject: string;
    noBody: string;
  };
}

export const FOLDER_WORDING_FR: FolderWording = {
  badDate: "(date invalide)",
  folderContent: {
    noSelected: "Aucun dossier n’est sélectionné pour le moment.",
    loading: "Chargement du dossier en cours...",
    error: "Une erreur est survenue :",
    empty: (name) => `Le dossier «${NBSP}${name}${NBSP}» ne contient pas de messages.`,
    noSender: "(Pas d'expéditeur)",
    noSubject: "(Pas d'objet)",
    noBody: "(Pas de corps)",
  },
};

export const FOLDER_WORDING_EN: FolderWording = {
  badDate: "(invalid date)",
  folderContent: {
    noSelected: "No folder is currently selected.",
    loading: "Loading folder...",
    error: "An error occurred:",
    empty: (name) => `The folder "${name}" does not contain any messages.`,
    noSender: "(No sender)",
    noSubject: "(No subject)",
    noBody: "(No body)",
  },
};

export interface SizeWording {
  terabyte: string;
  gigabyte: string;
  megabyte: string;
  kilobyte: string;
  byte: string;
}

export interface MessageWording {
  badDate: string;
  error: string;
  importance: { low: string; high: string };
  sensitivity: { personal: string; private: string; confidential: string };
  recipient: { to: string; cc: string; bcc: string };
  size: SizeWording;
  attachments: string;
  openAttachmentError: string;
  body: { text: string; html: string; empty: string };
  red: string;
  blue: string;
}

export const MESSAGE_WORDING_FR: MessageWording = {
  badDate: "(date invalide)",
  error: `Une erreur est survenue pendant le chargement du message${NBSP}:`,
  importance: { low: "Importance faible", high: "Importance haute" },
  sensitivity: { personal: "Personnel", private: "Privé", confidential: "Confidentiel" },
  recipient: { to: `À${NBSP}:`, cc: `Cc${NBSP}:`, bcc: `Cci${NBSP}:` },
  size: { terabyte: " To", gigabyte: " Go", megabyte: " Mo", kilobyte: " ko", byte: " o" },
  attachments: `Pièce(s) jointe(s)${NBSP}:`,
  openAttachmentError: "Une erreur est survenue pendant l'ouverture de la pièce jointe :",
  body: { text: "Texte", html: "Html", empty: "(Ce message n'a pas de corps)" },
  red: "Rouge",
  blue: "Bleu",
};

export const MESSAGE_WORDING_EN: MessageWording = {
  badDate: "(invalid date)",
  error: "An error occurred while loading the message:",
  importance: { low: "Low Importance", high: "High Importance" },
  sensitivity: { personal: "Personal", private: "Private", confidential: "Confidential" },
  recipient: { to: "To:", cc: "Cc:", bcc: "Bcc:" },
  size: { terabyte: " TB", gigabyte: " GB", megabyte: " MB", kilobyte: " KB", byte: " B" },
  attachments: "Attachment(s):",
  openAttachmentError: "An error occurred while opening the attachment:",
  body: { text: "Text", html: "Html", empty: "(This message has no body)" },
  red: "Red",
  blue: "Blue",
};
