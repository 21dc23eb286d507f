// The red/blue classifier: the user's red or blue mark of each message, kept per PST in memory only.
//
// Not built yet: this stand-in keeps no marks, so every message is unmarked and inboxChangeMessageColor
// changes nothing. It already has the classifier's place in the root state and its entry points.
#pragma once

#include "api/root_context.hpp"

namespace velmor::api::red_or_blue_classifier {

struct RedOrBlueClassifier {
  // inboxChangeMessageColor; every other action is ignored.
  static void dispatch_web_page_action(const RootContext& context, const WebPageAction& action);
  // PstFileHasBeenAdded and PstFileHasBeenRemoved; other events are ignored.
  static void on_server_event(const RootContext& context, const ServerEvent& event);
};

}  // namespace velmor::api::red_or_blue_classifier
