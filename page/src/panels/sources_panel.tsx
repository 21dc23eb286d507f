import { Fragment, useMemo } from "react";

import { useBridgeEvent } from "../hooks";
import { usePage } from "../page_context";
import { DRAG_DROP_EVENT } from "../transport";
import { pickWording } from "../types";
import { droppedPaths, sourceErrorKey } from "./side_panel_logic";
import type { Source, SourcesContent } from "./types";
import { SOURCES_WORDING_EN, SOURCES_WORDING_FR, SourcesWording } from "./wording";

const CROSS = "M6.4 5 5 6.4 10.6 12 5 17.6 6.4 19 12 13.4 17.6 19 19 17.6 13.4 12 19 6.4 17.6 5 12 10.6z";

function RemoveButton({ path }: { path: string }) {
  const { dispatch } = usePage();
  return (
    <button type="button" className="source-remove" onClick={() => dispatch({ t: "removePstFile", c: { path } })}>
      <svg viewBox="0 0 24 24" aria-hidden="true">
        <path d={CROSS} />
      </svg>
    </button>
  );
}

// A file name cut after each dot, hyphen and underscore: a narrow column breaks it there ("enron-lokay." /
// "pst"), not inside a part.
export function nameParts(fileName: string): string[] {
  return fileName.split(/(?<=[._-])/);
}

function SourceEntry({ source, wording }: { source: Source; wording: SourcesWording }) {
  // A random start within the pulse, so that several loading badges pulse out of step.
  const pulseDelay = useMemo(() => `-${(Math.random() * 10).toFixed(3)}s`, []);
  const status = source.status.t;
  return (
    <div className={`source-entry ${status}`}>
      <div className="source-file-name">
        {nameParts(source.fileName).map((part, i) => (
          <Fragment key={i}>
            {i > 0 && <wbr />}
            {part}
          </Fragment>
        ))}
      </div>
      <div className="source-badge" style={status === "loading" ? { animationDelay: pulseDelay } : undefined}>
        {wording.status[status] ?? ""}
      </div>
      <div className="source-third-cell">
        {status !== "loading" && <RemoveButton path={source.path} />}
      </div>
      {source.status.t === "failedToLoad" && (
        <div className="source-error">{wording.error[sourceErrorKey(source.status.c)]}</div>
      )}
    </div>
  );
}

// The PST files the user added, with their status; adds by the file dialog or by files dropped on the window.
export function SourcesPanel({ content }: { content: SourcesContent }) {
  const { dispatch, language, transport } = usePage();
  const wording = pickWording(language, SOURCES_WORDING_FR, SOURCES_WORDING_EN);

  // Drops count only while this panel is shown; the subscription follows the back end's permission.
  useBridgeEvent(
    transport,
    DRAG_DROP_EVENT,
    (event) => {
      const filePaths = droppedPaths(event.payload);
      if (filePaths.length > 0) dispatch({ t: "loadPstFilesFromDragAndDrop", c: { filePaths } });
    },
    content.dragAndDropIsEnabled,
  );

  return (
    <div className="panel sources-panel">
      <div className="sources-head">
        <div className="panel-title">{wording.title}</div>
        <button type="button" className="sources-add" onClick={() => dispatch({ t: "loadPstFilesFromFileExplorer" })}>
          {wording.addButtonLabel}
        </button>
      </div>
      {content.sources.length === 0 ? (
        <div className="sources-hint">
          {wording.noSourceLabel.first_part}
          <b>{wording.noSourceLabel.bold_part}</b>
          {wording.noSourceLabel.last_part}
        </div>
      ) : (
        <div className="sources-grid">
          {content.sources.map((source) => (
            <SourceEntry key={source.path} source={source} wording={wording} />
          ))}
        </div>
      )}
    </div>
  );
}
