// The headlines view's texts, one record per language.

export interface HeadlinesWording {
  banList: { label: string; placeholder: string };
  firstWords: { title: string; subtitle: string };
  secondWords: { title: string };
}

export const HEADLINES_WORDING_FR: HeadlinesWording = {
  banList: { label: "Mots à ignorer", placeholder: "listez vos mots séparés par un ou des espaces" },
  firstWords: { title: "Dictionnaire de fréquence", subtitle: "Mots les plus fréquemment utilisés dans les objets des emails." },
  secondWords: { title: "Co-occurrence" },
};

export const HEADLINES_WORDING_EN: HeadlinesWording = {
  banList: { label: "Words to Ignore", placeholder: "list your words separated by one or more spaces" },
  firstWords: { title: "Frequency Dictionary", subtitle: "Most frequently used words in email subjects." },
  secondWords: { title: "Co-occurrence" },
};
