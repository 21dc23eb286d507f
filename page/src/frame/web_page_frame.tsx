import { RootWebPageState } from "../types";
import { Mainpanel } from "./mainpanel";
import { PopUpLayer } from "./pop_up_layer";
import { Sidepanel } from "./sidepanel";
import { SidepanelSelector } from "./sidepanel_selector";

// The side-panel selector, the side panel (when one is open) and the main panel in one row that fills the
// window, with the pop-up layer above them.
export function WebPageFrame({ state }: { state: RootWebPageState }) {
  return (
    <>
      <div className="web-page-frame">
        <SidepanelSelector sidepanel={state.sidepanel} />
        {state.sidepanel !== null && <Sidepanel sidepanel={state.sidepanel} />}
        <Mainpanel mainpanel={state.mainpanel} />
      </div>
      <PopUpLayer popUp={state.popUp} />
    </>
  );
}
