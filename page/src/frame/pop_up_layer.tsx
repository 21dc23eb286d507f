import { CompactorPopUp } from "../popups/compactor_pop_up";
import { DisclaimerPopUp } from "../popups/disclaimer_pop_up";
import { PopUpState } from "../types";
import { unknownVariant } from "../web_page_action";

function content(popUp: PopUpState) {
  switch (popUp.t) {
    case "disclaimer":
      return <DisclaimerPopUp />;
    case "exportersPstCompressor":
      return <CompactorPopUp state={popUp.c} />;
    default:
      return unknownVariant(popUp);
  }
}

// A layer over the whole window with the pop-up centred in it; nothing when no pop-up is open.
export function PopUpLayer({ popUp }: { popUp: PopUpState | null }) {
  if (popUp === null) return null;
  return <div className="pop-up-layer">{content(popUp)}</div>;
}
