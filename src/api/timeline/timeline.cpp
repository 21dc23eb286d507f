#include "api/timeline/timeline.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "api/common.hpp"

namespace velmor::api::timeline {

void TimelineServerState::dispatch_web_page_action(const RootContext&, const WebPageAction&) {}

void TimelineServerState::on_server_event(const RootContext&, const ServerEvent&) {}

nlohmann::ordered_json TimelineServerState::get_web_page_state(const RootServerState&) const {
  const auto zeros = [](std::size_t n) { return nlohmann::ordered_json(std::vector<std::uint64_t>(n, 0)); };
  nlohmann::ordered_json out = {{"scrollTopInPx", float_to_json(0.0F)},
                                {"minDeliveryTime", ""},
                                {"maxDeliveryTime", ""},
                                {"years", nlohmann::ordered_json::array()},
                                {"months", zeros(12)},
                                {"weekdays", zeros(7)},
                                {"morning", zeros(12)},
                                {"afternoon", zeros(12)},
                                {"overviewOfYears", nlohmann::ordered_json::array()},
                                {"calendar", nlohmann::ordered_json::array()}};
  for (const char* table : {"years", "months", "weekdays", "hours", "overview", "calendar"}) {
    out[std::string(table) + "LowerSaturation"] = 0;
    out[std::string(table) + "UpperSaturation"] = 0;
  }
  return out;
}

}  // namespace velmor::api::timeline
