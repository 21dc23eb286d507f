import { Dispatch, Language, PopUpState } from "../types";
import { CompactorPopUp, CompactorState } from "../popups/compactor_pop_up";
import { DisclaimerPopUp } from "../popups/disclaimer_pop_up";

interface Props {
  popUp: PopUpState | null;
  dispatch: Dispatch;
  language: Language;
}

// A layer over the whole window with the pop-up centred in it; nothing when no pop-up is open.
export function PopUpLayer({ popUp, dispatch, language }: Props) {
  if (popUp === null) return null;
  let content = null;
  if (popUp.t === "disclaimer") content = <DisclaimerPopUp dispatch={dispatch} language={language} />;
  else if (popUp.t === "exportersPstCompressor") content = <CompactorPopUp state={popUp.c as CompactorState} dispatch={dispatch} language={language} />;
  return <div className="pop-up-layer">{content}</div>;
}
