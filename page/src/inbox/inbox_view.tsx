import "./inbox.css";

import { Dispatch, Language, pickWording } from "../types";
import { InboxFolderColumn } from "./folder_column";
import { InboxHierarchyColumn } from "./hierarchy_column";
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

interface Props {
  inbox: InboxWebPageState;
  dispatch: Dispatch;
  language: Language;
}

// The folder hierarchy, the selected folder's messages and the selected message, side by side.
export function InboxView({ inbox, dispatch, language }: Props) {
  return (
    <div className="inbox-view">
      <InboxHierarchyColumn
        hierarchy={inbox.hierarchy}
        dispatch={dispatch}
        wording={pickWording(language, HIERARCHY_WORDING_FR, HIERARCHY_WORDING_EN)}
      />
      <InboxFolderColumn
        folder={inbox.selectedFolder}
        dispatch={dispatch}
        wording={pickWording(language, FOLDER_WORDING_FR, FOLDER_WORDING_EN)}
      />
      <InboxMessageColumn
        message={inbox.selectedMessage}
        openAttachmentError={inbox.openAttachmentError}
        dispatch={dispatch}
        wording={pickWording(language, MESSAGE_WORDING_FR, MESSAGE_WORDING_EN)}
      />
    </div>
  );
}
