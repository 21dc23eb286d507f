import "./headlines.css";

import { Fragment, useLayoutEffect, useMemo, useRef, useState } from "react";

import { useThrottled } from "../hooks";
import { usePage } from "../page_context";
import { pickWording } from "../types";
import { WindowedList } from "../widgets/windowed_list";
import { HeadlinesItem, HeadlinesWebPageState } from "./types";
import { HEADLINES_WORDING_EN, HEADLINES_WORDING_FR } from "./wording";

export const ROW_HEIGHT_IN_PX = 24;

// The mirror's text: every line followed by a line break, so that a final empty line takes its height too.
export function mirrorText(text: string): string {
  return text
    .split("\n")
    .map((line) => `${line}\n`)
    .join("");
}

// A text area that grows and shrinks with its text and never scrolls: a hidden mirror block with the same look
// and wrapping sizes the box, and the text area lies exactly over it.
export function GrowingTextArea({
  value,
  placeholder,
  onChange,
}: {
  value: string;
  placeholder: string;
  onChange: (text: string) => void;
}) {
  return (
    <div className="growing-text-area">
      <div className="growing-text-area-look growing-text-area-mirror" data-testid="growing-mirror" aria-hidden="true">
        {mirrorText(value)}
      </div>
      <textarea
        className="growing-text-area-look growing-text-area-input"
        spellCheck={false}
        placeholder={placeholder}
        value={value}
        onChange={(event) => onChange(event.target.value)}
      />
    </div>
  );
}

// Sends texts one after the other, in the order given: a text goes once the back end has answered the one
// before (at once when none is on its way). The back end runs actions side by side on its workers, so two
// texts sent together may be stored in either order; a quick typist's last text must be the one it keeps.
export function orderedSender(send: (text: string) => Promise<unknown>): (text: string) => void {
  let last: Promise<unknown> = Promise.resolve();
  return (text) => {
    last = last.then(() => send(text)).catch(() => {});
  };
}

// The width of a count's bar, in percent of its row: 0 when there is no maximum.
export function barWidthInPercent(count: number, maxCount: number): number {
  return maxCount > 0 ? (count / maxCount) * 100 : 0;
}

// One row: the count's bar behind, the count and the written forms with their counts in front.
export function ItemRow({
  item,
  maxCount,
  maxDigitCount,
  selectable,
  selected = false,
  onPress,
}: {
  item: HeadlinesItem;
  maxCount: number;
  maxDigitCount: number;
  selectable: boolean;
  selected?: boolean;
  onPress?: () => void;
}) {
  const classes = ["headlines-row"];
  if (selectable) classes.push("headlines-row-first");
  if (selected) classes.push("headlines-row-selected");
  return (
    <div className={classes.join(" ")} data-testid={selectable ? "first-word-row" : "second-word-row"} onMouseDown={onPress}>
      <div className="headlines-row-bar" data-testid="row-bar" style={{ width: `${barWidthInPercent(item.count, maxCount)}%` }} />
      <div className="headlines-row-front">
        <div className="headlines-count" style={{ width: `${maxDigitCount * 12}px` }}>
          {item.count}
        </div>
        {item.words.map((word, k) => (
          <Fragment key={`${k}:${word.word}`}>
            {k > 0 && <span className="headlines-bullet">•</span>}
            <span className={k === 0 ? "headlines-word headlines-word-first" : "headlines-word"}>{word.word}</span>
            <span className="headlines-word-count">{word.count}</span>
          </Fragment>
        ))}
      </div>
    </div>
  );
}

// The frequency dictionary of the subjects' words, the words that occur with the selected one, and the list
// of words to ignore.
export function HeadlinesView({ headlines }: { headlines: HeadlinesWebPageState }) {
  const { dispatch, language, transport } = usePage();
  const wording = pickWording(language, HEADLINES_WORDING_FR, HEADLINES_WORDING_EN);
  const ref = useRef<HTMLDivElement>(null);
  const report = useThrottled((scrollTopInPx: number) => dispatch({ t: "headlinesUpdateScrollTopInPx", c: { scrollTopInPx } }), 100);
  const initialScrollTop = useRef(headlines.scrollTopInPx ?? 0);
  useLayoutEffect(() => {
    if (ref.current) ref.current.scrollTop = initialScrollTop.current;
  }, []);
  // The ban list is read from the state when the view mounts; afterwards the box is the user's.
  const [banList, setBanList] = useState(headlines.banList);
  const sendBanList = useMemo(
    () =>
      orderedSender((text) =>
        transport.invoke("dispatch_web_page_action", { action: { t: "headlinesUpdateBanList", c: { banList: text } } }),
      ),
    [transport],
  );
  const changeBanList = (text: string) => {
    setBanList(text);
    sendBanList(text);
  };
  const selectedKey = headlines.selectedItem?.key;
  return (
    <div className="headlines-view" ref={ref} onScroll={(e) => report(e.currentTarget.scrollTop)}>
      <div className="headlines-ban-row">
        <div className="headlines-ban-label">{wording.banList.label}</div>
        <div className="headlines-ban-editor">
          <GrowingTextArea value={banList} placeholder={wording.banList.placeholder} onChange={changeBanList} />
        </div>
      </div>
      <div className="headlines-columns">
        <div className="headlines-first-column">
          <div className="headlines-sticky">
            <h2 className="headlines-title">{wording.firstWords.title}</h2>
            <div className="headlines-subtitle">{wording.firstWords.subtitle}</div>
          </div>
          <WindowedList
            heightInPx={ROW_HEIGHT_IN_PX}
            above={headlines.itemsAbove}
            below={headlines.itemsBelow}
            rowCount={headlines.firstWords.length}
            scrollContainer={ref}
            onScroll={(itemsAbove) => dispatch({ t: "headlinesUpdateItemsAbove", c: { itemsAbove } })}
          >
            {headlines.firstWords.map((item) => (
              <ItemRow
                key={item.key}
                item={item}
                maxCount={headlines.maxCount}
                maxDigitCount={headlines.maxDigitCount}
                selectable
                selected={item.key === selectedKey}
                onPress={() => dispatch({ t: "headlinesSelectKey", c: { selectedKey: item.key } })}
              />
            ))}
          </WindowedList>
        </div>
        <div className="headlines-sticky headlines-second-column">
          <h2 className="headlines-title">{wording.secondWords.title}</h2>
          <div className="headlines-selected-words" data-testid="selected-words">
            {headlines.selectedItem?.words.map((word, k) => (
              <Fragment key={`${k}:${word.word}`}>
                {k > 0 && <span className="headlines-bullet">•</span>}
                <span>{word.word}</span>
              </Fragment>
            ))}
          </div>
          {headlines.secondWords.map((item) => (
            <ItemRow key={item.key} item={item} maxCount={headlines.maxCount} maxDigitCount={headlines.maxDigitCount} selectable={false} />
          ))}
        </div>
      </div>
    </div>
  );
}
