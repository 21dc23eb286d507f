// Message summaries on a make_pst scale file (bench/README.md): building them for the whole file, their memory
// per message, and an inbox visit to the largest folder made from them. The file is named by the environment
// variable VELMOR_SCALE_PST (for instance a 100,000-message file written by make_pst); without it every
// benchmark is skipped.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include <oneapi/tbb/parallel_for.h>

#include "scale_file.hpp"
#include "api/inbox/inbox.hpp"
#include "api/message_summaries/message_summaries.hpp"
#include "api/root.hpp"
#include "api/uuid_forest/uuid_tree.hpp"
#include "file_format/pst/utf8/messaging/message.hpp"

namespace {

using namespace velmor;
using api::message_summaries::NodeId;
using api::message_summaries::PstMessageSummaries;

// The scale file opened, with its tree, summaries and largest folder in a root state, made once.
struct Loaded {
  api::SharedRoot root;
  util::Uuid pst_uuid;
  util::Uuid largest_folder;
  std::size_t largest_count = 0;
  std::vector<NodeId> message_nids;
  std::vector<NodeId> folder_nids;
  std::string error;
};

const Loaded& loaded() {
  static const Loaded out = [] {
    Loaded l;
    auto scale = bench::open_scale_file();
    if (!scale) {
      l.error = scale.error();
      return l;
    }
    const std::string path = scale->path;
    l.root = api::make_shared_root();
    auto pst = std::optional<file_format::pst::Pst>(std::move(scale->pst));
    l.pst_uuid = l.root->state.uuid_ledger.get_pst_uuid({path});
    l.root->state.psts.insert_or_assign(l.pst_uuid, *pst);
    auto tree = api::uuid_forest::UuidTree::create(l.root, l.pst_uuid);
    if (!tree) {
      l.error = "no tree";
      return l;
    }
    for (const auto& [uuid, folder] : tree->folders) {
      l.folder_nids.push_back(folder.nid);
      if (folder.message_uuids.size() > l.largest_count) {
        l.largest_count = folder.message_uuids.size();
        l.largest_folder = uuid;
      }
    }
    for (const auto& [uuid, message] : tree->messages) l.message_nids.push_back(message.nid);
    const auto shared = std::make_shared<const api::uuid_forest::UuidTree>(std::move(*tree));
    l.root->state.unfiltered_uuid_forest.trees.emplace(l.pst_uuid, shared);
    l.root->state.filtered_uuid_forest.trees.emplace(l.pst_uuid, shared);
    l.root->state.message_summaries.psts.emplace(
        l.pst_uuid, std::make_shared<const PstMessageSummaries>(PstMessageSummaries::build(*pst, l.message_nids, l.folder_nids)));
    l.root->state.inbox.selected_folder.folder_uuid = l.largest_folder;
    return l;
  }();
  return out;
}

// The whole build, as a PST being added runs it: every message and folder read on the work pool.
void BM_SummariesBuildWholeFile(benchmark::State& state) {
  const Loaded& l = loaded();
  if (!l.error.empty()) {
    state.SkipWithError(l.error.c_str());
    return;
  }
  const auto& pst = l.root->state.psts.at(l.pst_uuid);
  std::size_t bytes = 0;
  std::size_t preview_bytes = 0;
  std::size_t count = 0;
  std::size_t names = 0;
  for (auto _ : state) {
    auto summaries = PstMessageSummaries::build(pst, l.message_nids, l.folder_nids);
    state.PauseTiming();
    bytes = summaries.memory_bytes();
    count = summaries.messages().size();
    names = summaries.name_count();
    preview_bytes = 0;
    for (const auto& m : summaries.messages()) preview_bytes += summaries.preview(m).value_or("").size();
    state.ResumeTiming();
  }
  state.counters["messages"] = static_cast<double>(count);
  state.counters["names"] = static_cast<double>(names);
  state.counters["bytes_per_message"] = count == 0 ? 0.0 : static_cast<double>(bytes) / static_cast<double>(count);
  state.counters["bytes_per_message_without_previews"] =
      count == 0 ? 0.0 : static_cast<double>(bytes - preview_bytes) / static_cast<double>(count);
}
BENCHMARK(BM_SummariesBuildWholeFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// What the previews cost in the build: every message read on the work pool without its body.
void BM_ReadEveryMessageWithoutBody(benchmark::State& state) {
  const Loaded& l = loaded();
  if (!l.error.empty()) {
    state.SkipWithError(l.error.c_str());
    return;
  }
  const auto& pst = l.root->state.psts.at(l.pst_uuid);
  for (auto _ : state) {
    tbb::parallel_for(std::size_t{0}, l.message_nids.size(), [&](std::size_t i) {
      auto message = pst.read_normal_message(l.message_nids[i]);
      benchmark::DoNotOptimize(message);
    });
  }
  state.counters["messages"] = static_cast<double>(l.message_nids.size());
}
BENCHMARK(BM_ReadEveryMessageWithoutBody)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One visit to the largest folder (the Inbox, 51 % of the file): its list made from the summaries, sorted
// newest first, and stored; then the page state the page fetches.
void BM_InboxVisitLargestFolder(benchmark::State& state) {
  const Loaded& l = loaded();
  if (!l.error.empty()) {
    state.SkipWithError(l.error.c_str());
    return;
  }
  std::size_t listed = 0;
  for (auto _ : state) {
    api::inbox::InboxServerStateFolder::load_folder(l.root);
    std::shared_lock lock(l.root->lock);
    const auto* success =
        std::get_if<api::inbox::InboxServerStateFolderContent::Success>(&l.root->state.inbox.selected_folder.content.value);
    listed = success != nullptr ? success->messages.size() : 0;
  }
  state.counters["messages"] = static_cast<double>(listed);
}
BENCHMARK(BM_InboxVisitLargestFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same visit as it was made before there were summaries, for comparison: every message of the folder
// read from the file with its preview, in parallel (the sort left out).
void BM_InboxVisitLargestFolderReadFromTheFile(benchmark::State& state) {
  const Loaded& l = loaded();
  if (!l.error.empty()) {
    state.SkipWithError(l.error.c_str());
    return;
  }
  const auto& pst = l.root->state.psts.at(l.pst_uuid);
  const auto entries = *l.root->state.filtered_uuid_forest.trees.at(l.pst_uuid)->get_folder_messages(l.largest_folder);
  for (auto _ : state) {
    tbb::parallel_for(std::size_t{0}, entries.size(), [&](std::size_t i) {
      auto message = pst.read_normal_message(entries[i].nid);
      if (!message) return;
      auto preview = pst.get_message_preview(*message);
      benchmark::DoNotOptimize(preview);
    });
  }
  state.counters["messages"] = static_cast<double>(entries.size());
}
BENCHMARK(BM_InboxVisitLargestFolderReadFromTheFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_InboxPageStateLargestFolder(benchmark::State& state) {
  const Loaded& l = loaded();
  if (!l.error.empty()) {
    state.SkipWithError(l.error.c_str());
    return;
  }
  api::inbox::InboxServerStateFolder::load_folder(l.root);
  for (auto _ : state) {
    auto json = api::get_web_page_state(l.root);
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_InboxPageStateLargestFolder)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
