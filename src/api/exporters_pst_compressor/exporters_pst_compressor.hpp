// The compactor pop-up: its screens (the choice of a PST, the copy's progress, its error or success) and the
// export that writes a compacted copy of a loaded PST.
//
// Not built yet: this stand-in shows the first screen, listing the open PSTs by file name, and handles no
// action. It already has the pop-up's place in the root state and its entry points.
#pragma once

#include <nlohmann/json.hpp>

#include "api/root_context.hpp"

namespace velmor::api::exporters_pst_compressor {

struct ExportersPstCompressorServerState {
  // openPopUp and the exporter actions; every other action is ignored.
  static void dispatch_web_page_action(const RootContext& context, const WebPageAction& action);
  // PstFileHasBeenAdded and PstFileHasBeenRemoved; other events are ignored.
  static void on_server_event(const RootContext& context, const ServerEvent& event);
  // The page's ExportersPstCompressorWebPageState; the caller holds the read lock.
  nlohmann::ordered_json get_web_page_state(const RootServerState& state) const;
};

}  // namespace velmor::api::exporters_pst_compressor
