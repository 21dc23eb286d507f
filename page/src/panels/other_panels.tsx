import { usePage } from "../page_context";
import { Language, pickWording } from "../types";
import { ViewName } from "../web_page_action";
import {
  EXPORTERS_WORDING_EN,
  EXPORTERS_WORDING_FR,
  SETTINGS_WORDING_EN,
  SETTINGS_WORDING_FR,
  VIEWS_WORDING_EN,
  VIEWS_WORDING_FR,
} from "./wording";

const VIEWS: readonly ViewName[] = ["inbox", "participants", "timeline", "headlines"];

function choiceClass(selected: boolean): string {
  return selected ? "panel-choice selected" : "panel-choice";
}

// Which analysis the main panel shows; a click selects a view, also the one already selected.
export function ViewsPanel({ content }: { content: { selectedView: { t: ViewName } } }) {
  const { dispatch, language } = usePage();
  const wording = pickWording(language, VIEWS_WORDING_FR, VIEWS_WORDING_EN);
  return (
    <div className="panel views-panel">
      <div className="panel-title">{wording.title}</div>
      <div className="panel-subtitle">{wording.subtitle}</div>
      {VIEWS.map((view: ViewName) => (
        <button
          key={view}
          type="button"
          className={choiceClass(content.selectedView.t === view)}
          data-view={view}
          onClick={() => dispatch({ t: "selectView", c: { view: { t: view } } })}
        >
          {wording[view]}
        </button>
      ))}
    </div>
  );
}

// The page language and the vault folder. The two language labels are the same in both languages.
export function SettingsPanel({ content }: { content: { language: Language } }) {
  const { dispatch, language } = usePage();
  const wording = pickWording(language, SETTINGS_WORDING_FR, SETTINGS_WORDING_EN);
  const languageButton = (tag: "fr" | "en", label: string) => (
    <button
      type="button"
      className={choiceClass(content.language.t === tag)}
      data-language={tag}
      onClick={() => dispatch({ t: "changeLanguage", c: { language: { t: tag } } })}
    >
      {label}
    </button>
  );
  return (
    <div className="panel settings-panel">
      <div className="panel-title">{wording.title}</div>
      <div className="settings-row">
        <div className="settings-line">{wording.language}</div>
        {languageButton("fr", "Français")}
        {languageButton("en", "English")}
      </div>
      <div className="settings-row">
        <div className="settings-line">{wording.vault.title}</div>
        <button type="button" className="panel-choice full" onClick={() => dispatch({ t: "openVaultInFileManager" })}>
          {wording.vault.button}
        </button>
      </div>
    </div>
  );
}

// The entry to the PST compactor.
export function ExportersPanel() {
  const { dispatch, language } = usePage();
  const wording = pickWording(language, EXPORTERS_WORDING_FR, EXPORTERS_WORDING_EN);
  return (
    <div className="panel exporters-panel">
      <div className="panel-title">{wording.title}</div>
      <div className="panel-subtitle">{wording.subtitle}</div>
      <button
        type="button"
        className="panel-choice"
        onClick={() => dispatch({ t: "openPopUp", c: { popUp: { t: "exportersPstCompressor" } } })}
      >
        {wording.tools.pst_compressor}
      </button>
    </div>
  );
}
