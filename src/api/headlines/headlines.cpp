#include "api/headlines/headlines.hpp"

#include "api/common.hpp"

namespace velmor::api::headlines {

void HeadlinesServerState::dispatch_web_page_action(const RootContext&, const WebPageAction&) {}

void HeadlinesServerState::on_server_event(const RootContext&, const ServerEvent&) {}

nlohmann::ordered_json HeadlinesServerState::get_web_page_state(const RootServerState&) const {
  return {{"itemsAbove", 0},
          {"itemsBelow", 0},
          {"scrollTopInPx", float_to_json(0.0F)},
          {"maxCount", 0},
          {"maxDigitCount", 1},
          {"selectedItem", nullptr},
          {"firstWords", nlohmann::ordered_json::array()},
          {"secondWords", nlohmann::ordered_json::array()},
          {"banList", ""}};
}

}  // namespace velmor::api::headlines
