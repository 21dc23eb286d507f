import { useEffect } from "react";

import { Dispatch, Language, pickWording } from "../types";

interface Sentence {
  firstPart: string;
  boldPart: string;
  lastPart: string;
}

interface Wording {
  title: string;
  firstSentence: Sentence;
  secondSentence: Sentence;
  buttonLabel: string;
}

const WORDING_FR: Wording = {
  title: "Bienvenue dans Velmor !",
  firstSentence: { firstPart: "Velmor est fourni gratuitement, ", boldPart: "", lastPart: "" },
  secondSentence: { firstPart: "", boldPart: "", lastPart: "" },
  buttonLabel: "J\u2019ai compris",
};

const WORDING_EN: Wording = {
  title: "Welcome to Velmor!",
  firstSentence: { firstPart: "Velmor is provided free of charge, ", boldPart: "", lastPart: "" },
  secondSentence: { firstPart: "", boldPart: "", lastPart: "" },
  buttonLabel: "I understand",
};

function SentenceText({ sentence }: { sentence: Sentence }) {
  return (
    <p className="disclaimer-sentence">
      {sentence.firstPart}
      <b>{sentence.boldPart}</b>
      {sentence.lastPart}
    </p>
  );
}

// The card shown at every start; its button, or Enter or Escape released anywhere, closes it.
export function DisclaimerPopUp({ dispatch, language }: { dispatch: Dispatch; language: Language }) {
  const wording = pickWording(language, WORDING_FR, WORDING_EN);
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
