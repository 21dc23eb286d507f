import { useEffect } from "react";

import { usePage } from "../page_context";
import { pickWording } from "../types";
import { DISCLAIMER_WORDING_EN, DISCLAIMER_WORDING_FR, DisclaimerSentence } from "./wording";

function SentenceText({ sentence }: { sentence: DisclaimerSentence }) {
  return (
    <p className="disclaimer-sentence">
      {sentence.firstPart}
      <b>{sentence.boldPart}</b>
      {sentence.lastPart}
    </p>
  );
}

// The card shown at every start; its button, or Enter or Escape released anywhere, closes it.
export function DisclaimerPopUp() {
  const { dispatch, language } = usePage();
  const wording = pickWording(language, DISCLAIMER_WORDING_FR, DISCLAIMER_WORDING_EN);
  useEffect(() => {
    const onKeyUp = (event: KeyboardEvent) => {
      if (event.key === "Enter" || event.key === "Escape") dispatch({ t: "closePopUp" });
    };
    document.addEventListener("keyup", onKeyUp);
    return () => document.removeEventListener("keyup", onKeyUp);
  }, [dispatch]);
  return (
    <div className="disclaimer">
      <div className="disclaimer-title">{wording.title}</div>
      <SentenceText sentence={wording.firstSentence} />
      <SentenceText sentence={wording.secondSentence} />
      <div className="disclaimer-buttons">
        <button type="button" className="disclaimer-button" onClick={() => dispatch({ t: "closePopUp" })}>
          {wording.buttonLabel}
        </button>
      </div>
    </div>
  );
}
