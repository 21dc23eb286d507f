// The side panels' texts, one record per panel and language with identical keys.

export interface SourcesWording {
  title: string;
  addButtonLabel: string;
  noSourceLabel: { first_part: string; bold_part: string; last_part: string };
  status: { loading: string; failedToLoad: string; loaded: string };
  error: { headerBadWVer: string; inHeader: string; tooManyOpenFiles: string; failedToLoadPst: string };
}

export const SOURCES_WORDING_FR: SourcesWording = {
  title: "Sources",
  addButtonLabel: "Ajouter",
  noSourceLabel: {
    first_part: "Pour ajouter de nouvelles sources, glissez-déposez votre ou ",
    bold_part: "vos fichiers PST",
    last_part: " ici ou bien cliquez sur le bouton Ajouter.",
  },
  status: { loading: "Chargement", failedToLoad: "Échec", loaded: "Chargé" },
  error: {
    headerBadWVer:
      "Votre fichier est un PST ANSI. Velmor ne supporte que les fichiers PST Unicode. Les anciens PST ANSI ne sont pas encore pris en charge.",
    inHeader: "Votre fichier semble ne pas être un PST.",
    tooManyOpenFiles:
      "Trop de fichiers sont ouverts pour ouvrir celui-ci. Retirez d’autres sources ou fermez d’autres programmes, puis ajoutez-le à nouveau.",
    failedToLoadPst:
      "Une erreur est survenue durant la lecture de votre fichier. Veuillez vérifier que votre fichier est bien un fichier PST.",
  },
};

export const SOURCES_WORDING_EN: SourcesWording = {
  title: "Sources",
  addButtonLabel: "Add",
  noSourceLabel: {
    first_part: "To add new sources, drag and drop your ",
    bold_part: "PST file(s)",
    last_part: " here or click the Add button.",
  },
  status: { loading: "Loading", failedToLoad: "Failed", loaded: "Loaded" },
  error: {
    headerBadWVer:
      "Your file is an ANSI PST. Velmor only supports Unicode PST files. Older ANSI PST files are not yet supported.",
    inHeader: "Your file does not appear to be a PST file.",
    tooManyOpenFiles: "Too many files are open to open this one. Remove other sources or close other programs, then add it again.",
    failedToLoadPst: "An error occurred while reading your file. Please make sure your file is a valid PST file.",
  },
};

export interface FiltersWording {
  title: string;
  query: {
    subject: string;
    sender: string;
    recipient: string;
    body: string;
    minDate: string;
    maxDate: string;
    reinit: string;
    attachment: string;
    mode: string;
    searchMode: { regular: string; caseInsensitive: string };
    incorectDeliveryTimeRange: string;
  };
}

export const FILTERS_WORDING_FR: FiltersWording = {
  title: "Filtres",
  query: {
    subject: "Objet",
    sender: "Expéditeur",
    recipient: "Destinataires",
    body: "Corps",
    minDate: "Date min",
    maxDate: "Date max",
    reinit: "réinitialiser les dates",
    attachment: "Noms des pièces jointes",
    mode: "Mode",
    searchMode: { regular: "Sensible à la casse", caseInsensitive: "Insensibles à la casse" },
    incorectDeliveryTimeRange:
      "Attention, vos dates ne sont pas valides. La date de gauche doit être antérieure à celle de droite.",
  },
};

export const FILTERS_WORDING_EN: FiltersWording = {
  title: "Filters",
  query: {
    subject: "Subject",
    sender: "Sender",
    recipient: "Recipients",
    body: "Body",
    minDate: "Min Date",
    maxDate: "Max Date",
    reinit: "reset dates",
    attachment: "Attachment Names",
    mode: "Mode",
    searchMode: { regular: "Case Sensitive", caseInsensitive: "Case Insensitive" },
    incorectDeliveryTimeRange: "Attention, your dates are not valid. The left date must be earlier than the right one.",
  },
};

export interface ViewsWording {
  title: string;
  subtitle: string;
  inbox: string;
  participants: string;
  timeline: string;
  headlines: string;
}

export const VIEWS_WORDING_FR: ViewsWording = {
  title: "Vues",
  subtitle: "De quelle façon voulez-vous voir vos données ?",
  inbox: "Boîte de réception",
  participants: "Participants",
  timeline: "Chronologie",
  headlines: "Gros titres",
};

export const VIEWS_WORDING_EN: ViewsWording = {
  title: "Views",
  subtitle: "How would you like to view your data?",
  inbox: "Inbox",
  participants: "Participants",
  timeline: "Timeline",
  headlines: "Headlines",
};

export interface SettingsWording {
  title: string;
  language: string;
  vault: { title: string; button: string };
}

export const SETTINGS_WORDING_FR: SettingsWording = {
  title: "Paramètres",
  language: "Langue",
  vault: { title: "Coffre", button: "Ouvrir" },
};

export const SETTINGS_WORDING_EN: SettingsWording = {
  title: "Settings",
  language: "Language",
  vault: { title: "Vault", button: "Open" },
};

export interface ExportersWording {
  title: string;
  subtitle: string;
  tools: { pst_compressor: string };
}

export const EXPORTERS_WORDING_FR: ExportersWording = {
  title: "Exportateurs",
  subtitle: "Comment souhaitez-vous exporter vos données ?",
  tools: { pst_compressor: "Compresseur de PST" },
};

export const EXPORTERS_WORDING_EN: ExportersWording = {
  title: "Exporters",
  subtitle: "How would you like to export your data?",
  tools: { pst_compressor: "PST Compressor" },
};
