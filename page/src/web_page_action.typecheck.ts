// Checked by `tsc --noEmit` in the page's build, never run: each marked line must be refused by the type
// check, or the build fails ("Unused '@ts-expect-error' directive").
import type { Dispatch, WebPageAction } from "./web_page_action";
import { unknownVariant } from "./web_page_action";

export function refusedActions(dispatch: Dispatch): void {
  // @ts-expect-error a misspelt tag names no action
  dispatch({ t: "inboxSelectFoldr", c: { folderUuid: "" } });
  // @ts-expect-error a member under the wrong key
  dispatch({ t: "inboxSelectFolder", c: { folderUUID: "" } });
  // @ts-expect-error a member of the wrong type
  dispatch({ t: "inboxUpdateSelectedFolderItemsAbove", c: { itemsAbove: "20" } });
  // @ts-expect-error an action with members needs them
  dispatch({ t: "inboxOpenAttachment" });
  // @ts-expect-error a tag in the wrong case
  dispatch({ t: "ClosePopUp" });
  // Accepted, for contrast.
  dispatch({ t: "closePopUp" });
  dispatch({ t: "selectSidepanel", c: { sidepanel: null } });
}

// A switch that forgets a variant does not reach `unknownVariant` with `never`.
export function forgottenVariant(action: WebPageAction): null {
  switch (action.t) {
    case "closePopUp":
      return null;
    default:
      // @ts-expect-error 35 variants are not handled
      return unknownVariant(action);
  }
}
