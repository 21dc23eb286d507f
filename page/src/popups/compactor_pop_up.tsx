import { type ReactNode, useEffect } from "react";

import "./popups.css";

import { usePage } from "../page_context";
import { pickWording } from "../types";
import { unknownVariant } from "../web_page_action";
import { progressBarPercent, shownPercentage } from "./compactor_logic";
import type { CompactorState } from "./types";
import { COMPACTOR_WORDING_EN, COMPACTOR_WORDING_FR } from "./wording";

const CROSS = "M6.4 5 5 6.4 10.6 12 5 17.6 6.4 19 12 13.4 17.6 19 19 17.6 13.4 12 19 6.4 17.6 5 12 10.6z";

// The PST compactor in its four states. Escape released anywhere, or the close icon, closes it, except while
// a copy runs.
export function CompactorPopUp({ state }: { state: CompactorState }) {
  const { dispatch, language } = usePage();
  const wording = pickWording(language, COMPACTOR_WORDING_FR, COMPACTOR_WORDING_EN);
  const closable = state.t !== "loading";

  useEffect(() => {
    if (!closable) return;
    const onKeyUp = (event: KeyboardEvent) => {
      if (event.key === "Escape") dispatch({ t: "closePopUp" });
    };
    document.addEventListener("keyup", onKeyUp);
    return () => document.removeEventListener("keyup", onKeyUp);
  }, [closable, dispatch]);

  return (
    <div className="compactor" data-state={state.t}>
      <div className="compactor-title-row">
        <div className="compactor-title">{wording.title}</div>
        {closable && (
          <button type="button" className="compactor-close" aria-label="close" onClick={() => dispatch({ t: "closePopUp" })}>
            <svg viewBox="0 0 24 24" aria-hidden="true">
              <path d={CROSS} />
            </svg>
          </button>
        )}
      </div>
      <CompactorBody state={state} />
    </div>
  );
}

// What the pop-up shows under its title, by state.
function CompactorBody({ state }: { state: CompactorState }) {
  const { dispatch, language } = usePage();
  const wording = pickWording(language, COMPACTOR_WORDING_FR, COMPACTOR_WORDING_EN);
  switch (state.t) {
    case "initial": {
      const remove = state.c?.shouldDeleteRedMessages === true;
      const choice = (label: string, value: boolean) => (
        <button
          type="button"
          className={remove === value ? "compactor-button choice selected" : "compactor-button choice"}
          data-delete-red={String(value)}
          onClick={() =>
            dispatch({ t: "exportersPstCompressorSetShouldDeleteRedMessages", c: { shouldDeleteRedMessages: value } })
          }
        >
          {label}
        </button>
      );
      return (
        <>
          <div className="compactor-subtitle">{wording.initial.subtitle}</div>
          <b>{wording.initial.keepRedMessagesQuestion}</b>
          <div className="compactor-choices">
            {choice(wording.initial.preserveRedMessagesButtonLabel, false)}
            {choice(wording.initial.deleteRedMessagesButtonLabel, true)}
          </div>
          <b>{wording.initial.selectFileTitle}</b>
          <div className="compactor-psts">
            {(state.c?.psts ?? []).map((pst) => (
              <button
                key={pst.pstUuid}
                type="button"
                className="compactor-button"
                onClick={() => dispatch({ t: "exportersPstCompressorSelectPst", c: { pstUuid: pst.pstUuid } })}
              >
                {pst.fileName}
              </button>
            ))}
          </div>
        </>
      );
    }
    case "loading": {
      const { done, total } = state.c ?? { done: 0, total: 0 };
      return (
        <>
          <div className="compactor-subtitle">{wording.loading.subtitle}</div>
          <div className="compactor-percentage">
            {Array.from(shownPercentage(done, total)).map((character, index) => (
              <span key={index} className="compactor-percentage-cell">
                {character}
              </span>
            ))}
          </div>
          <div className="compactor-bar">
            <div className="compactor-bar-filled" style={{ width: `${progressBarPercent(done, total)}%` }} />
          </div>
        </>
      );
    }
    case "error":
      return (
        <CompactorEnd texts={wording.error}>
          <div className="compactor-error user-select">{JSON.stringify(state.c?.error ?? null)}</div>
        </CompactorEnd>
      );
    case "success":
      return <CompactorEnd texts={wording.success} />;
    default:
      return unknownVariant(state);
  }
}

// The last screen of a copy: its subtitle, what it has to say, and the button that starts again.
function CompactorEnd({ texts, children }: { texts: { subtitle: string; button: string }; children?: ReactNode }) {
  const { dispatch } = usePage();
  return (
    <>
      <div className="compactor-subtitle">{texts.subtitle}</div>
      {children}
      <div className="compactor-end-row">
        <button type="button" className="compactor-button" onClick={() => dispatch({ t: "exportersPstCompressorRestart" })}>
          {texts.button}
        </button>
      </div>
    </>
  );
}
