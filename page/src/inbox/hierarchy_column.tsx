import { CSSProperties, memo, ReactNode, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

import { useResizableWidth, useThrottled } from "../hooks";
import { usePage } from "../page_context";
import { pressable } from "../widgets/pressable";
import { ResizeBar } from "../widgets/resize_bar";
import {
  canvasMeasure,
  folderRowPaddingInPx,
  HIERARCHY_ROW_HEIGHT_IN_PX,
  reuseNodes,
  RowFonts,
  rowsToDraw,
  sameFoldersAndCounts,
  widestRowInPx,
} from "./hierarchy_rows";
import { ArchiveBoxIcon, FolderIcon } from "./icons";
import { HierarchyFolderNode, HierarchyNode, HierarchyPstNode, InboxHierarchy, Uuid } from "./types";
import { HierarchyWording } from "./wording";

export function CountBadge({ family, count }: { family: "green" | "red" | "blue"; count: number }) {
  return <span className={`count-badge ${family}`}>{count}</span>;
}

// Rows are drawn again only when their own node or selection changed.
const PstRow = memo(function PstRow({ node }: { node: HierarchyPstNode }) {
  return (
    <div className="hierarchy-pst-row" style={{ top: `${24 * node.index}px`, bottom: `${24 * node.revIndex}px` }}>
      <ArchiveBoxIcon />
      <span>{node.name}</span>
      <span className="filler" />
    </div>
  );
});

const FolderRow = memo(function FolderRow({ node, selected }: { node: HierarchyFolderNode; selected: boolean }) {
  const { dispatch } = usePage();
  const quiet = node.messageCount === 0 && node.redMessageCount === 0 && node.blueMessageCount === 0;
  return (
    <div
      className={selected ? "hierarchy-folder-row selected" : "hierarchy-folder-row"}
      data-folder-id={`id-${node.uuid}`}
      style={{ paddingLeft: `${folderRowPaddingInPx(node.depth)}px`, opacity: quiet ? 0.6 : 1 } as CSSProperties}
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
});

// The node list of the state, with the nodes that did not change since the last state kept as they were
// (see reuseNodes): an unchanged hierarchy is the same array from state to state.
export function useReusedNodes(nodes: HierarchyNode[]): HierarchyNode[] {
  const last = useRef<HierarchyNode[] | null>(null);
  const reused = reuseNodes(last.current, nodes);
  useLayoutEffect(() => {
    last.current = reused;
  });
  return reused;
}

// A number that changes whenever the PSTs, the folders or their message counts change (see
// sameFoldersAndCounts), for the columns that follow a rebuilt hierarchy.
export function useHierarchyKey(nodes: HierarchyNode[]): number {
  const last = useRef<{ nodes: HierarchyNode[]; key: number } | null>(null);
  const key = last.current === null ? 0 : sameFoldersAndCounts(last.current.nodes, nodes) ? last.current.key : last.current.key + 1;
  useLayoutEffect(() => {
    last.current = { nodes, key };
  });
  return key;
}

// The fonts of the column's three weights, as the style sheet gives them to every element.
function rowFonts(): RowFonts {
  const style = getComputedStyle(document.body);
  const rest = `${style.fontSize || "16px"} ${style.fontFamily || "sans-serif"}`;
  return { normal: `400 ${rest}`, semibold: `600 ${rest}`, bold: `700 ${rest}` };
}

// A new measure whenever the page's fonts finish loading: widths taken with a fallback font are dropped (the
// names are estimated again from their characters' widths, and only the widest few measured exactly).
function useTextMeasure() {
  const [fontsLoaded, setFontsLoaded] = useState(0);
  useEffect(() => {
    const fonts = (document as { fonts?: FontFaceSet }).fonts;
    if (!fonts?.addEventListener) return;
    const loaded = () => setFontsLoaded((n) => n + 1);
    fonts.addEventListener("loadingdone", loaded);
    return () => fonts.removeEventListener("loadingdone", loaded);
  }, []);
  return useMemo(() => ({ measure: canvasMeasure(), fonts: rowFonts() }), [fontsLoaded]);
}

interface ColumnProps {
  hierarchy: InboxHierarchy;
  // hierarchy.nodes through useReusedNodes.
  nodes: HierarchyNode[];
  wording: HierarchyWording;
}

// Every PST's folders, each PST's row sticking at the top or bottom while its folders are out of view. Only
// the rows near the view are drawn, spacers standing in for the others; the content is as wide as the widest
// row, so that a deep folder keeps its whole name and the column scrolls sideways to it.
export function InboxHierarchyColumn({ hierarchy, nodes, wording }: ColumnProps) {
  const { dispatch } = usePage();
  const [width, onWidth] = useResizableWidth(hierarchy.widthInPx, (widthInPx) =>
    dispatch({ t: "inboxUpdateHierarchyWidthInPx", c: { widthInPx } }),
  );
  const container = useRef<HTMLDivElement>(null);
  const reportTop = useThrottled((scrollTopInPx: number) => dispatch({ t: "inboxUpdateHierarchyScrollTopInPx", c: { scrollTopInPx } }), 100);
  const reportLeft = useThrottled((scrollLeftInPx: number) => dispatch({ t: "inboxUpdateHierarchyScrollLeftInPx", c: { scrollLeftInPx } }), 100);

  // The view: the first row at its top (whole rows, so that a scroll within a row draws nothing again) and
  // its height.
  const [topRow, setTopRow] = useState(() => Math.floor(hierarchy.scrollTopInPx / HIERARCHY_ROW_HEIGHT_IN_PX));
  const [viewHeight, setViewHeight] = useState(() => window.innerHeight);
  const followView = useCallback(() => {
    const element = container.current;
    if (!element) return;
    setTopRow(Math.floor(element.scrollTop / HIERARCHY_ROW_HEIGHT_IN_PX));
    setViewHeight(element.clientHeight > 0 ? element.clientHeight : window.innerHeight);
  }, []);
  useLayoutEffect(() => {
    followView();
    window.addEventListener("resize", followView);
    return () => window.removeEventListener("resize", followView);
  }, [followView]);

  // A position the user moved away from 0 is never overwritten.
  useEffect(() => {
    const element = container.current;
    if (!element) return;
    if (element.scrollTop === 0) element.scrollTop = hierarchy.scrollTopInPx;
    if (element.scrollLeft === 0) element.scrollLeft = hierarchy.scrollLeftInPx;
    followView();
  }, [hierarchy.scrollTopInPx, hierarchy.scrollLeftInPx, followView]);

  const pstIndexes = useMemo(() => {
    const indexes: number[] = [];
    for (let i = 0; i < nodes.length; i++) if (nodes[i].t === "pst") indexes.push(i);
    return indexes;
  }, [nodes]);
  const { measure, fonts } = useTextMeasure();
  const widest = useMemo(() => widestRowInPx(nodes, wording.title, fonts, measure), [nodes, wording.title, fonts, measure]);
  // A drawn row found wider than its measure (a font not loaded yet, a text the canvas shapes otherwise, a name
  // that shaping makes wider than its estimate) widens the content to it, for this node list.
  const [drawnWidest, setDrawnWidest] = useState<{ nodes: HierarchyNode[]; width: number }>({ nodes, width: 0 });
  const contentWidth = Math.max(widest, drawnWidest.nodes === nodes ? drawnWidest.width : 0);
  const content = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    let wider = contentWidth;
    for (const row of content.current?.children ?? []) if (row.scrollWidth > row.clientWidth) wider = Math.max(wider, row.scrollWidth);
    if (wider > contentWidth) setDrawnWidest({ nodes, width: wider });
  });

  const selected = hierarchy.selectedFolderUuid;
  const drawn = rowsToDraw(pstIndexes, nodes.length, topRow * HIERARCHY_ROW_HEIGHT_IN_PX, viewHeight);
  const rows: ReactNode[] = [];
  const spacer = (key: string, count: number) => <div key={key} style={{ height: `${count * HIERARCHY_ROW_HEIGHT_IN_PX}px`, flex: "0 0 auto" }} />;
  let next = 0;
  for (const i of drawn) {
    if (i > next) rows.push(spacer(`gap-${i}`, i - next));
    rows.push(rowOf(nodes[i], selected));
    next = i + 1;
  }
  if (nodes.length > next) rows.push(spacer("gap-end", nodes.length - next));

  return (
    <div className="inbox-column inbox-hierarchy">
      <div
        ref={container}
        className="inbox-hierarchy-column"
        style={{ width: `${width}px` }}
        onScroll={(event) => {
          reportTop(event.currentTarget.scrollTop);
          reportLeft(event.currentTarget.scrollLeft);
          followView();
        }}
      >
        <div ref={content} className="inbox-hierarchy-content" style={{ minWidth: `${contentWidth}px` }}>
          <div className="inbox-hierarchy-title">{wording.title}</div>
          {rows}
        </div>
      </div>
      <ResizeBar scrollContainer={container} withBorder={true} onWidth={onWidth} />
    </div>
  );
}

function rowOf(node: HierarchyNode, selected: Uuid | null): ReactNode {
  return node.t === "pst" ? (
    <PstRow key={`pst-${node.c.uuid}`} node={node.c} />
  ) : (
    <FolderRow key={`folder-${node.c.uuid}`} node={node.c} selected={node.c.uuid === selected} />
  );
}
