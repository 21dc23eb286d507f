import { InboxView } from "../inbox/inbox_view";
import { InboxWebPageState } from "../inbox/types";
import { Dispatch, Language, MainpanelState } from "../types";
import { HomePanel } from "../panels/home_panel";
import { LoadingPanel } from "../panels/loading_panel";

interface Props {
  mainpanel: MainpanelState;
  dispatch: Dispatch;
  language: Language;
}

// The main panel by the tag of the state's main panel; a tag the page does not know renders nothing.
export function Mainpanel({ mainpanel, dispatch, language }: Props) {
  let content = null;
  if (mainpanel.t === "home") content = <HomePanel velmorVersion={(mainpanel.c as { velmorVersion: string }).velmorVersion} />;
  else if (mainpanel.t === "loading") content = <LoadingPanel />;
  else if (mainpanel.t === "inbox")
    content = <InboxView inbox={mainpanel.c as InboxWebPageState} dispatch={dispatch} language={language} />;
  else if (["participants", "timeline", "headlines"].includes(mainpanel.t))
    content = <div className="panel-placeholder" data-view={mainpanel.t} />;
  return <main className="mainpanel">{content}</main>;
}
