// The search engine: runs the stored filter query on every loaded PST and keeps the latest result per PST,
// which the filtered forest reads.
//
// Not built yet: this stand-in answers every filter edit as a search that found no filter, so every message
// stays in the filtered forest and the main panel does not stay loading. Its run is stamped like the real
// engine's will be: it stores (today only the stamp of) its result only while the query it ran is still the
// stored one, and then announces SearchEngineHasBeenRun.
#pragma once

#include "api/root_context.hpp"

namespace velmor::api::search_engine {

struct SearchEngine {
  // updateFilterQuery: runs the stored query and announces SearchEngineHasBeenRun with the context's sender,
  // also when no PST is loaded. Every other action is ignored.
  static void dispatch_web_page_action(const RootContext& context, const WebPageAction& action);
  // PstFileHasBeenAdded and PstFileHasBeenRemoved; other events are ignored.
  static void on_server_event(const RootContext& context, const ServerEvent& event);
};

}  // namespace velmor::api::search_engine
