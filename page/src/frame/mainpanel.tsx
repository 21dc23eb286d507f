import { HeadlinesView } from "../headlines/headlines_view";
import { InboxView } from "../inbox/inbox_view";
import { ParticipantsView } from "../participants/participants_view";
import { TimelineView } from "../timeline/timeline_view";
import { HomePanel } from "../panels/home_panel";
import { LoadingPanel } from "../panels/loading_panel";
import { MainpanelState } from "../types";
import { unknownVariant } from "../web_page_action";

function content(mainpanel: MainpanelState) {
  switch (mainpanel.t) {
    case "home":
      return <HomePanel velmorVersion={mainpanel.c.velmorVersion} />;
    case "loading":
      return <LoadingPanel />;
    case "inbox":
      return <InboxView inbox={mainpanel.c} />;
    case "timeline":
      return <TimelineView timeline={mainpanel.c} />;
    case "participants":
      return <ParticipantsView participants={mainpanel.c} />;
    case "headlines":
      return <HeadlinesView headlines={mainpanel.c} />;
    default:
      return unknownVariant(mainpanel);
  }
}

// The main panel by the tag of the state's main panel; a tag the page does not know renders nothing.
export function Mainpanel({ mainpanel }: { mainpanel: MainpanelState }) {
  return <main className="mainpanel">{content(mainpanel)}</main>;
}
