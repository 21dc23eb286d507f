import { CSSProperties, useEffect, useRef } from "react";

import { useResizableWidth, useThrottled } from "../hooks";
import { usePage } from "../page_context";
import { pressable } from "../widgets/pressable";
import { ResizeBar } from "../widgets/resize_bar";
import { ArchiveBoxIcon, FolderIcon } from "./icons";
import { HierarchyFolderNode, HierarchyPstNode, InboxHierarchy } from "./types";
import { HierarchyWording } from "./wording";

export function CountBadge({ family, count }: { family: "green" | "red" | "blue"; count: number }) {
  return <span className={`count-badge ${family}`}>{count}</span>;
}

function PstRow({ node }: { node: HierarchyPstNode }) {
  return (
    <div className="hierarchy-pst-row" style={{ top: `${24 * node.index}px`, bottom: `${24 * node.revIndex}px` }}>
      <ArchiveBoxIcon />
      <span>{node.name}</span>
      <span className="filler" />
    </div>
  );
}

function FolderRow({ node, selected }: { node: HierarchyFolderNode; selected: boolean }) {
  const { dispatch } = usePage();
  const quiet = node.messageCount === 0 && node.redMessageCount === 0 && node.blueMessageCount === 0;
  return (
    <div
      className={selected ? "hierarchy-folder-row selected" : "hierarchy-folder-row"}
      data-folder-id={`id-${node.uuid}`}
      style={{ "--depth": node.depth, opacity: quiet ? 0.6 : 1 } as CSSProperties}
      {...pressable(() => dispatch({ t: "inboxSelectFolder", c: { folderUuid: node.uuid } }), "mousedown")}
    >
      <FolderIcon />
      <span className="hierarchy-folder-name">{node.name ?? ""}</span>
      {node.redMessageCount !== 0 && <CountBadge family="red" count={node.redMessageCount} />}
      {node.messageCount !== 0 && <CountBadge family="green" count={node.messageCount} />}
      {node.blueMessageCount !== 0 && <CountBadge family="blue" count={node.blueMessageCount} />}
      <span className="filler" />
    </div>
  );
}

// Every PST's folders, each PST's row sticking at the top or bottom while its folders are out of view.
export function InboxHierarchyColumn({ hierarchy, wording }: { hierarchy: InboxHierarchy; wording: HierarchyWording }) {
  const { dispatch } = usePage();
  const [width, onWidth] = useResizableWidth(hierarchy.widthInPx, (widthInPx) =>
    dispatch({ t: "inboxUpdateHierarchyWidthInPx", c: { widthInPx } }),
  );
  const container = useRef<HTMLDivElement>(null);
  const reportTop = useThrottled((scrollTopInPx: number) => dispatch({ t: "inboxUpdateHierarchyScrollTopInPx", c: { scrollTopInPx } }), 100);
  const reportLeft = useThrottled((scrollLeftInPx: number) => dispatch({ t: "inboxUpdateHierarchyScrollLeftInPx", c: { scrollLeftInPx } }), 100);

  // A position the user moved away from 0 is never overwritten.
  useEffect(() => {
    const element = container.current;
    if (!element) return;
    if (element.scrollTop === 0) element.scrollTop = hierarchy.scrollTopInPx;
    if (element.scrollLeft === 0) element.scrollLeft = hierarchy.scrollLeftInPx;
  }, [hierarchy.scrollTopInPx, hierarchy.scrollLeftInPx]);

  return (
    <div className="inbox-column inbox-hierarchy">
      <div
        ref={container}
        className="inbox-hierarchy-column"
        style={{ width: `${width}px` }}
        onScroll={(event) => {
          reportTop(event.currentTarget.scrollTop);
          reportLeft(event.currentTarget.scrollLeft);
        }}
      >
        <div className="inbox-hierarchy-content">
          <div className="inbox-hierarchy-title">{wording.title}</div>
          {hierarchy.nodes.map((node) =>
            node.t === "pst" ? (
              <PstRow key={`pst-${node.c.uuid}`} node={node.c} />
            ) : (
              <FolderRow key={`folder-${node.c.uuid}`} node={node.c} selected={node.c.uuid === hierarchy.selectedFolderUuid} />
            ),
          )}
        </div>
      </div>
      <ResizeBar scrollContainer={container} withBorder={true} onWidth={onWidth} />
    </div>
  );
}
