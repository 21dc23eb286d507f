#include "api/exporters_pst_compressor/exporters_pst_compressor.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "api/common.hpp"
#include "api/root.hpp"

namespace velmor::api::exporters_pst_compressor {

void ExportersPstCompressorServerState::dispatch_web_page_action(const RootContext&, const WebPageAction&) {}

void ExportersPstCompressorServerState::on_server_event(const RootContext&, const ServerEvent&) {}

nlohmann::ordered_json ExportersPstCompressorServerState::get_web_page_state(const RootServerState& state) const {
  // The first screen: the open PSTs by file name.
  std::vector<std::pair<std::string, std::string>> psts;  // file name, uuid
  for (const auto& [uuid, pst] : state.psts) psts.emplace_back(pst_display_name(pst.path()), uuid.to_string());
  std::sort(psts.begin(), psts.end());
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& [name, uuid] : psts) list.push_back({{"pstUuid", uuid}, {"fileName", name}});
  return tagged("initial", {{"psts", std::move(list)}, {"shouldDeleteRedMessages", false}});
}

}  // namespace velmor::api::exporters_pst_compressor
