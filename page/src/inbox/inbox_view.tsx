import "./inbox.css";

import { usePage } from "../page_context";
import { pickWording } from "../types";
import { InboxFolderColumn } from "./folder_column";
import { InboxHierarchyColumn, useHierarchyKey, useReusedNodes } from "./hierarchy_column";
import { InboxMessageColumn } from "./message_column";
import { InboxWebPageState } from "./types";
import {
  FOLDER_WORDING_EN,
  FOLDER_WORDING_FR,
  HIERARCHY_WORDING_EN,
  HIERARCHY_WORDING_FR,
  MESSAGE_WORDING_EN,
  MESSAGE_WORDING_FR,
} from "./wording";

// The folder hierarchy, the selected folder's messages and the selected message, side by side.
export function InboxView({ inbox }: { inbox: InboxWebPageState }) {
  const { language } = usePage();
  // The same array while the hierarchy is unchanged: changes only when the back end rebuilt it (files added or
  // removed, counts changed).
  const nodes = useReusedNodes(inbox.hierarchy.nodes);
  const hierarchyKey = useHierarchyKey(nodes);
  return (
    <div className="inbox-view">
      <InboxHierarchyColumn hierarchy={inbox.hierarchy} nodes={nodes} wording={pickWording(language, HIERARCHY_WORDING_FR, HIERARCHY_WORDING_EN)} />
      <InboxFolderColumn
        folder={inbox.selectedFolder}
        hierarchyKey={hierarchyKey}
        wording={pickWording(language, FOLDER_WORDING_FR, FOLDER_WORDING_EN)}
      />
      <InboxMessageColumn
        message={inbox.selectedMessage}
        openAttachmentError={inbox.openAttachmentError}
        wording={pickWording(language, MESSAGE_WORDING_FR, MESSAGE_WORDING_EN)}
      />
    </div>
  );
}
