import { createContext, ReactNode, useContext, useMemo } from "react";

import { Transport } from "./transport";
import { Language } from "./types";
import { Dispatch } from "./web_page_action";

// What every view, panel and pop-up needs from the root: the one `dispatch`, the state's language and the
// road to the back end (for event listening).
export interface Page {
  dispatch: Dispatch;
  language: Language;
  transport: Transport;
}

const PageContext = createContext<Page | null>(null);

export function PageProvider({ dispatch, language, transport, children }: Page & { children: ReactNode }) {
  // One record per language change: the language is compared by its tag, not by the state's object.
  const tag = language.t;
  const page = useMemo(() => ({ dispatch, language: { t: tag }, transport }), [dispatch, tag, transport]);
  return <PageContext.Provider value={page}>{children}</PageContext.Provider>;
}

export function usePage(): Page {
  const page = useContext(PageContext);
  if (page === null) throw new Error("usePage outside PageProvider");
  return page;
}
