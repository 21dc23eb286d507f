// The pop-ups' texts, one record per pop-up and language with identical keys. The apostrophes are U+2019.

export interface DisclaimerSentence {
  firstPart: string;
  boldPart: string;
  lastPart: string;
}

export interface DisclaimerWording {
  title: string;
  firstSentence: DisclaimerSentence;
  secondSentence: DisclaimerSentence;
  buttonLabel: string;
}

export const DISCLAIMER_WORDING_FR: DisclaimerWording = {
  title: "Bienvenue dans Velmor !",
  firstSentence: {
    firstPart: "Velmor est fourni gratuitement, ",
    boldPart: "en l\u2019état",
    lastPart: ", sans aucune garantie.",
  },
  secondSentence: {
    firstPart: "",
    boldPart: "L\u2019auteur",
    lastPart: " ne peut être tenu responsable d\u2019aucun dommage lié à son utilisation.",
  },
  buttonLabel: "J\u2019ai compris",
};

export const DISCLAIMER_WORDING_EN: DisclaimerWording = {
  title: "Welcome to Velmor!",
  firstSentence: { firstPart: "Velmor is provided free of charge, ", boldPart: "as is", lastPart: ", without any warranty." },
  secondSentence: { firstPart: "", boldPart: "The author", lastPart: " cannot be held liable for any damage arising from its use." },
  buttonLabel: "I understand",
};

export interface CompactorWording {
  title: string;
  initial: {
    subtitle: string;
    selectFileTitle: string;
    keepRedMessagesQuestion: string;
    preserveRedMessagesButtonLabel: string;
    deleteRedMessagesButtonLabel: string;
  };
  loading: { subtitle: string };
  error: { subtitle: string; button: string };
  success: { subtitle: string; button: string };
}

export const COMPACTOR_WORDING_FR: CompactorWording = {
  title: "Compresseur de PST",
  initial: {
    subtitle:
      "Le compresseur de PST vous permet de copier et compresser un fichier PST. Cette opération conserve toutes les données du PST. Toutes les pièces jointes ainsi que tous les messages seront dédoublonnés. Son arborescence restera inchangée.",
    selectFileTitle: "Sélectionnez le fichier que vous souhaitez copier et compresser :",
    keepRedMessagesQuestion: "Souhaitez-vous supprimer de la copie tous les messages rouges ?",
    preserveRedMessagesButtonLabel: "Non",
    deleteRedMessagesButtonLabel: "Oui",
  },
  loading: { subtitle: "Compression du PST en cours..." },
  error: { subtitle: "Une erreur est survenue durant la compression :", button: "Recommencer" },
  success: { subtitle: "Compression terminée avec succès !", button: "Réaliser une nouvelle compression" },
};

export const COMPACTOR_WORDING_EN: CompactorWording = {
  title: "PST Compressor",
  initial: {
    subtitle:
      "The PST compressor allows you to copy and compress a PST file. This operation preserves all data in the PST. All attachments and messages will be deduplicated. Its folder structure will remain unchanged.",
    selectFileTitle: "Select the file you want to copy and compress:",
    keepRedMessagesQuestion: "Do you want to remove all red messages from the copy?",
    preserveRedMessagesButtonLabel: "No",
    deleteRedMessagesButtonLabel: "Yes",
  },
  loading: { subtitle: "Compressing the PST..." },
  error: { subtitle: "An error occurred during compression:", button: "Retry" },
  success: { subtitle: "Compression completed successfully!", button: "Perform a new compression" },
};
