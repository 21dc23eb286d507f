import { usePage } from "../page_context";
import { SidepanelName, SidepanelState, pickWording } from "../types";

const WORDING_FR: Record<SidepanelName, string> = {
  sources: "Sources",
  filters: "Filtres",
  views: "Vues",
  exporters: "Exportateurs",
  settings: "Paramètres",
};
const WORDING_EN: Record<SidepanelName, string> = {
  sources: "Sources",
  filters: "Filters",
  views: "Views",
  exporters: "Exporters",
  settings: "Settings",
};

// 24 by 24 drawings, one fill each.
const ICONS: Record<SidepanelName, string> = {
  sources: "M3 5h7l2 2h9v12H3z M6 11h12v1.5H6z M6 14.5h9V16H6z",
  filters: "M3 4h18l-7 8v7l-4 2v-9z",
  views:
    "M12 5C6.5 5 2.7 9.3 1.5 12c1.2 2.7 5 7 10.5 7s9.3-4.3 10.5-7C21.3 9.3 17.5 5 12 5zm0 11a4 4 0 1 1 0-8 4 4 0 0 1 0 8zm0-2a2 2 0 1 0 0-4 2 2 0 0 0 0 4z",
  exporters: "M11 3h2v9l3.5-3.5 1.4 1.4L12 15.8 6.1 9.9l1.4-1.4L11 12z M4 18h16v2H4z",
  settings:
    "M19.4 13a7.6 7.6 0 0 0 0-2l2.1-1.6-2-3.5-2.5 1a7.4 7.4 0 0 0-1.7-1L15 3h-4l-.4 2.9a7.4 7.4 0 0 0-1.7 1l-2.5-1-2 3.5L6.6 11a7.6 7.6 0 0 0 0 2l-2.1 1.6 2 3.5 2.5-1a7.4 7.4 0 0 0 1.7 1L11 21h4l.4-2.9a7.4 7.4 0 0 0 1.7-1l2.5 1 2-3.5zM13 15.5a3.5 3.5 0 1 1 0-7 3.5 3.5 0 0 1 0 7z",
};

const TOP: SidepanelName[] = ["sources", "filters", "views", "exporters"];


// The column of side-panel buttons: a click on the selected one closes the side panel, any other opens its
// panel.
export function SidepanelSelector({ sidepanel }: { sidepanel: SidepanelState | null }) {
  const { dispatch, language } = usePage();
  const wording = pickWording(language, WORDING_FR, WORDING_EN);
  const button = (name: SidepanelName) => {
    const selected = sidepanel !== null && sidepanel.content.t === name;
    return (
      <button
        key={name}
        type="button"
        className={selected ? "sidepanel-selector-button selected" : "sidepanel-selector-button"}
        onClick={() =>
          dispatch({ t: "selectSidepanel", c: { sidepanel: selected ? null : { t: name } } })
        }
      >
        <svg viewBox="0 0 24 24" aria-hidden="true">
          <path d={ICONS[name]} />
        </svg>
        <span>{wording[name]}</span>
      </button>
    );
  };
  return (
    <nav className="sidepanel-selector">
      {TOP.map(button)}
      <div className="sidepanel-selector-gap" />
      {button("settings")}
    </nav>
  );
}
