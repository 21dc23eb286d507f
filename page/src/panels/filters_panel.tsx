import { useMemo, useRef, useState } from "react";

import { useLatest } from "../hooks";
import { usePage } from "../page_context";
import { debounce } from "../rate_limiters";
import { pickWording } from "../types";
import { dateInputValue, fieldsOf, queryTextOfPickedDay, queryToSend } from "./side_panel_logic";
import type { FilterFields, FilterQuery } from "./types";
import { FILTERS_WORDING_EN, FILTERS_WORDING_FR } from "./wording";

type TextField = "subject" | "senderName" | "recipientName" | "body" | "attachmentFileName";

// The filter query's form. Its values are read from the state once, when the panel mounts; every edit sends
// the complete query, through one 300 ms debounce made at mount (a pending edit is still sent after the panel
// closes).
export function FiltersPanel({ content }: { content: { query: FilterQuery } }) {
  const { dispatch, language } = usePage();
  const wording = pickWording(language, FILTERS_WORDING_FR, FILTERS_WORDING_EN);
  const [fields, setFields] = useState<FilterFields>(() => fieldsOf(content.query));
  // The fields as last edited, ahead of the render that shows them.
  const current = useRef(fields);
  const lastReceived = useLatest(content.query);
  const latestDispatch = useLatest(dispatch);
  const send = useMemo(
    () => debounce((query: FilterQuery) => latestDispatch.current({ t: "updateFilterQuery", c: { query } }), 300),
    [latestDispatch],
  );

  const edit = (change: Partial<FilterFields>) => {
    const next = { ...current.current, ...change };
    current.current = next;
    setFields(next);
    send(queryToSend(next, lastReceived.current));
  };

  const textInput = (label: string, field: TextField) => (
    <label className="filter-control">
      <span className="filter-label">{label}</span>
      <input
        type="text"
        className="filter-input"
        data-field={field}
        spellCheck={false}
        value={fields[field]}
        onChange={(event) => edit({ [field]: event.target.value })}
      />
    </label>
  );

  const dateInput = (label: string, field: "fromDeliveryTime" | "toDeliveryTime") => (
    <label className="filter-control">
      <span className="filter-label">{label}</span>
      <input
        type="date"
        className="filter-input"
        data-field={field}
        value={dateInputValue(fields[field])}
        onChange={(event) => edit({ [field]: queryTextOfPickedDay(event.target.value) })}
      />
    </label>
  );

  const noDate = fields.fromDeliveryTime === "" && fields.toDeliveryTime === "";
  const regular = fields.searchMode.t === "regular";
  return (
    <div className="panel filters-panel">
      <div className="panel-title">{wording.title}</div>
      {textInput(wording.query.subject, "subject")}
      {textInput(wording.query.sender, "senderName")}
      {textInput(wording.query.recipient, "recipientName")}
      {textInput(wording.query.body, "body")}
      {dateInput(wording.query.minDate, "fromDeliveryTime")}
      {dateInput(wording.query.maxDate, "toDeliveryTime")}
      <button
        type="button"
        className="filter-reset"
        disabled={noDate}
        onClick={() => {
          if (!noDate) edit({ fromDeliveryTime: "", toDeliveryTime: "" });
        }}
      >
        {wording.query.reinit}
      </button>
      {content.query.incorectDeliveryTimeRange && (
        <div className="filter-warning">{wording.query.incorectDeliveryTimeRange}</div>
      )}
      {textInput(wording.query.attachment, "attachmentFileName")}
      <div className="filter-control">
        <span className="filter-label">{wording.query.mode}</span>
        <button
          type="button"
          className="filter-mode"
          onClick={() => edit({ searchMode: regular ? { t: "caseInsensitive" } : { t: "regular" } })}
        >
          {regular ? wording.query.searchMode.regular : wording.query.searchMode.caseInsensitive}
        </button>
      </div>
    </div>
  );
}
