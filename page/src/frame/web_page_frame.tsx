import { Transport } from "../transport";
import { Dispatch, Language, RootWebPageState } from "../types";
import { Mainpanel } from "./mainpanel";
import { PopUpLayer } from "./pop_up_layer";
import { Sidepanel } from "./sidepanel";
import { SidepanelSelector } from "./sidepanel_selector";

export interface FrameProps {
  state: RootWebPageState;
  dispatch: Dispatch;
  language: Language;
  transport: Transport;
}

// The side-panel selector, the side panel (when one is open) and the main panel in one row that fills the
// window, with the pop-up layer above them.
export function WebPageFrame({ state, dispatch, language, transport }: FrameProps) {
  return (
    <>
      <div className="web-page-frame">
        <SidepanelSelector sidepanel={state.sidepanel} dispatch={dispatch} language={language} />
        {state.sidepanel !== null && (
          <Sidepanel sidepanel={state.sidepanel} dispatch={dispatch} language={language} transport={transport} />
        )}
        <Mainpanel mainpanel={state.mainpanel} dispatch={dispatch} language={language} />
      </div>
      <PopUpLayer popUp={state.popUp} dispatch={dispatch} language={language} />
    </>
  );
}
