import { Dispatch, Language, PopUpState } from "../types";
import { DisclaimerPopUp } from "../panels/disclaimer_pop_up";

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
  else if (popUp.t === "exportersPstCompressor") content = <div className="panel-placeholder" data-pop-up={popUp.t} />;
  return <div className="pop-up-layer">{content}</div>;
}
