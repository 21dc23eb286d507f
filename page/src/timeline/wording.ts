// The timeline view's texts, one record per language.

export interface TimelineWording {
  statistics: {
    title: string;
    min: string;
    max: string;
    header: { year: string; month: string; weekday: string; hour: string };
  };
  overview: { title: string };
  hoverText: (count: number) => string;
  mapIndexToMonth: readonly string[];
  mapIndexToWeekday: readonly string[];
}

const hoverText = (count: number) => `${count} message(s)`;

export const TIMELINE_WORDING_FR: TimelineWording = {
  statistics: {
    title: "Statistiques",
    min: "Minimum",
    max: "Maximum",
    header: { year: "Année", month: "Mois", weekday: "Jour", hour: "Heure" },
  },
  overview: { title: "Aperçu" },
  hoverText,
  mapIndexToMonth: ["Janvier", "Février", "Mars", "Avril", "Mai", "Juin", "Juillet", "Août", "Septembre", "Octobre", "Novembre", "Décembre"],
  mapIndexToWeekday: ["Lundi", "Mardi", "Mercredi", "Jeudi", "Vendredi", "Samedi", "Dimanche"],
};

export const TIMELINE_WORDING_EN: TimelineWording = {
  statistics: {
    title: "Statistics",
    min: "Minimum",
    max: "Maximum",
    header: { year: "Year", month: "Month", weekday: "Day", hour: "Hour" },
  },
  overview: { title: "Overview" },
  hoverText,
  mapIndexToMonth: ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"],
  mapIndexToWeekday: ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"],
};

// The hour labels, the same in both languages: a label names the hour at which its slot ends.
export const MORNING_LABELS: readonly string[] = Array.from({ length: 12 }, (_, i) => String(i + 1).padStart(2, "0"));
export const AFTERNOON_LABELS: readonly string[] = Array.from({ length: 12 }, (_, i) => String(i + 13));
