// The scale file in a root state as the program has it once the file is added: its tree in both forests
// (filtered forest version 1), its message summaries, the source shown as loaded and one view shown. Made
// once per program by the view benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/message_summaries/message_summaries.hpp"
#include "api/root.hpp"
#include "api/uuid_forest/uuid_tree.hpp"
#include "api/web_page_action.hpp"
#include "scale_file.hpp"

namespace velmor::bench {

struct ScaleRoot {
  api::SharedRoot root;
  std::size_t messages = 0;
  std::string error;  // empty when loaded
};

inline ScaleRoot load_scale_root(api::WebPageActionViewName view) {
  using api::message_summaries::NodeId;
  using api::message_summaries::PstMessageSummaries;
  ScaleRoot l;
  auto scale = open_scale_file();
  if (!scale) {
    l.error = scale.error();
    return l;
  }
  const std::string path = scale->path;
  l.root = api::make_shared_root();
  auto& state = l.root->state;
  auto pst = std::optional<file_format::pst::Pst>(std::move(scale->pst));
  const auto pst_uuid = state.uuid_ledger.get_pst_uuid({path});
  state.psts.insert_or_assign(pst_uuid, *pst);
  auto tree = api::uuid_forest::UuidTree::create(l.root, pst_uuid);
  if (!tree) {
    l.error = "no tree";
    return l;
  }
  std::vector<NodeId> message_nids;
  std::vector<NodeId> folder_nids;
  for (const auto& [uuid, folder] : tree->folders) folder_nids.push_back(folder.nid);
  for (const auto& [uuid, message] : tree->messages) message_nids.push_back(message.nid);
  l.messages = message_nids.size();
  const auto shared = std::make_shared<const api::uuid_forest::UuidTree>(std::move(*tree));
  state.unfiltered_uuid_forest.trees.emplace(pst_uuid, shared);
  state.filtered_uuid_forest.trees.emplace(pst_uuid, shared);
  state.filtered_uuid_forest.version = 1;
  state.message_summaries.psts.emplace(
      pst_uuid, std::make_shared<const PstMessageSummaries>(PstMessageSummaries::build(*pst, message_nids, folder_nids)));
  state.pop_up.selected_pop_up.reset();
  state.sidepanel.selected_view = view;
  state.sidepanel.sources[path].status = api::RootServerStateSidepanelSource::Status::Loaded;
  return l;
}

// Ends the benchmark with the reason the scale file is not loaded; true when it did.
inline bool skip_without_file(benchmark::State& state, const ScaleRoot& l) {
  if (l.error.empty()) return false;
  state.SkipWithError(l.error.c_str());
  return true;
}

// What a filter change leaves behind: a newer filtered forest, made outside the timing.
inline void newer_filtered_forest(benchmark::State& state, const ScaleRoot& l) {
  state.PauseTiming();
  {
    std::unique_lock lock(l.root->lock);
    ++l.root->state.filtered_uuid_forest.version;
  }
  state.ResumeTiming();
}

}  // namespace velmor::bench
