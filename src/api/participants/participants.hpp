// The participants view: who wrote to whom among the messages the filter admits.
//
// Not built yet: this stand-in shows the view without content and handles no action. It already has the
// view's place in the root state and its entry points.
#pragma once

#include <nlohmann/json.hpp>

#include "api/root_context.hpp"

namespace velmor::api::participants {

struct ParticipantsServerState {
  // selectView and the participants actions; every other action is ignored.
  static void dispatch_web_page_action(const RootContext& context, const WebPageAction& action);
  // FilteredUuidForestHasChanged; other events are ignored.
  static void on_server_event(const RootContext& context, const ServerEvent& event);
  // The page's ParticipantsWebPageState; the caller holds the read lock.
  nlohmann::ordered_json get_web_page_state(const RootServerState& state) const;
};

}  // namespace velmor::api::participants
