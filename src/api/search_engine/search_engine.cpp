#include "api/search_engine/search_engine.hpp"

#include <shared_mutex>

#include "api/root.hpp"
#include "api/server_event.hpp"
#include "api/stamped_load.hpp"
#include "api/web_page_action.hpp"

namespace velmor::api::search_engine {

namespace {
// The result of a search without a filter: every message of every PST stays.
struct NoFilter {};
}  // namespace

void SearchEngine::dispatch_web_page_action(const RootContext& context, const WebPageAction& action) {
  if (action.get<WebPageAction::UpdateFilterQuery>() == nullptr) return;
  // The root stamped the query when it stored it; the run takes that stamp, so that the root's reaction to
  // the announcement keeps the search pending while a newer query waits for its own run.
  std::uint64_t stamp = 0;
  {
    std::shared_lock lock(context.root->lock);
    stamp = context.root->state.filter_query_stamp;
  }
  read_then_store_if_current(
      *context.root, stamp,
      [] { return NoFilter{}; },  // stand-in: no engine yet
      [](RootServerState& state) { return &state.filter_query_stamp; },
      [stamp](RootServerState& state, NoFilter) { state.search_results_stamp = stamp; });
  context.send(ServerEvent{ServerEvent::SearchEngineHasBeenRun{}});
}

void SearchEngine::on_server_event(const RootContext&, const ServerEvent&) {}

}  // namespace velmor::api::search_engine
