// The timeline view: when the messages the filter admits were delivered, by year, month, weekday and hour,
// and as a calendar.
//
// Not built yet: this stand-in shows the view without content and handles no action. It already has the
// view's place in the root state and its entry points.
#pragma once

#include <nlohmann/json.hpp>

#include "api/root_context.hpp"

namespace velmor::api::timeline {

struct TimelineServerState {
  // selectView and timelineUpdateScrollTopInPx; every other action is ignored.
  static void dispatch_web_page_action(const RootContext& context, const WebPageAction& action);
  // FilteredUuidForestHasChanged; other events are ignored.
  static void on_server_event(const RootContext& context, const ServerEvent& event);
  // The page's TimelineWebPageState; the caller holds the read lock.
  nlohmann::ordered_json get_web_page_state(const RootServerState& state) const;
};

}  // namespace velmor::api::timeline
