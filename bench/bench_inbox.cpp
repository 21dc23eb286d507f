// The inbox on the largest sample: building the PST's uuid tree (every folder record read, on the work
// pool) and listing its largest folder from the message summaries (sorted newest first; no file read).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include "api/inbox/inbox.hpp"
#include "api/root.hpp"
#include "api/uuid_forest/uuid_tree.hpp"

namespace {

using namespace velmor;

const std::filesystem::path kSample = std::filesystem::path(VELMOR_SAMPLES_DIR) / "enron-lokay.pst";

// A root state holding the opened sample, with its unfiltered and filtered trees in place.
struct Loaded {
  api::SharedRoot root;
  util::Uuid pst_uuid;
  util::Uuid largest_folder;
  // Stays false after each early return in load(), and also when no folder holds a message, so the
  // benchmarks test it before they use the other fields.
  bool ok = false;
};

// The steps depend on each other: the tree is created from the root and the PST's uuid alone, so
// the PST is stored in the state first, and the summaries need the node ids found in the tree.
Loaded load() {
  // The root reads its language from the vault: keep it away from the user's own.
  ::setenv("XDG_CONFIG_HOME", std::filesystem::temp_directory_path().c_str(), 1);
  Loaded out;
  out.root = api::make_shared_root();
  auto pst = file_format::pst::Pst::open(kSample);
  if (!pst) return out;
  out.pst_uuid = out.root->state.uuid_ledger.get_pst_uuid({kSample});
  // The PST is moved into the state here, so the summaries further down are built from the stored
  // one and not from the local variable.
  out.root->state.psts.insert_or_assign(out.pst_uuid, std::move(*pst));
  auto tree = api::uuid_forest::UuidTree::create(out.root, out.pst_uuid);
  if (!tree) return out;
  std::size_t most = 0;
  for (const auto& [uuid, folder] : tree->folders) {
    // The strict comparison keeps the first of equally large folders: counts of 3, 7 and 7 select
    // the second. An empty folder is never selected, which leaves the count at 0.
    if (folder.message_uuids.size() > most) {
      most = folder.message_uuids.size();
      out.largest_folder = uuid;
    }
  }
  std::vector<api::message_summaries::NodeId> message_nids;
  std::vector<api::message_summaries::NodeId> folder_nids;
  for (const auto& [uuid, message] : tree->messages) message_nids.push_back(message.nid);
  for (const auto& [uuid, folder] : tree->folders) folder_nids.push_back(folder.nid);
  out.root->state.message_summaries.psts.emplace(
      out.pst_uuid, std::make_shared<const api::message_summaries::PstMessageSummaries>(
                        api::message_summaries::PstMessageSummaries::build(out.root->state.psts.at(out.pst_uuid),
                                                                           message_nids, folder_nids)));
  // Moved only now, because the loops above still read the tree's folders and messages.
  const auto shared = std::make_shared<const api::uuid_forest::UuidTree>(std::move(*tree));
  // Both forests share one immutable tree, which stands for a mailbox with no filter hiding
  // anything.
  out.root->state.unfiltered_uuid_forest.trees.emplace(out.pst_uuid, shared);
  out.root->state.filtered_uuid_forest.trees.emplace(out.pst_uuid, shared);
  out.ok = most > 0;
  return out;
}

void BM_UuidTreeBuild(benchmark::State& state) {
  // Loaded before the timed loop, and separately by each benchmark, so neither sees state changed
  // by the other.
  const Loaded loaded = load();
  if (!loaded.ok) {
    state.SkipWithError("enron-lokay.pst does not load");
    return;
  }
  std::size_t folders = 0;
  for (auto _ : state) {
    auto tree = api::uuid_forest::UuidTree::create(loaded.root, loaded.pst_uuid);
    // A tree that fails to build is reported as 0 folders and does not stop the run.
    folders = tree ? tree->folders.size() : 0;
    benchmark::DoNotOptimize(tree);
  }
  state.counters["folders"] = static_cast<double>(folders);
}
// Wall-clock time is used because the work runs on pool threads, whose CPU time the calling
// thread's clock would miss.
BENCHMARK(BM_UuidTreeBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InboxListLargestFolder(benchmark::State& state) {
  const Loaded loaded = load();
  if (!loaded.ok) {
    state.SkipWithError("enron-lokay.pst does not load");
    return;
  }
  {
    // The block releases this exclusive lock before the loop, which locks the same mutex again on
    // this thread; doing so while still holding it would not be allowed.
    std::unique_lock lock(loaded.root->lock);
    loaded.root->state.inbox.selected_folder.folder_uuid = loaded.largest_folder;
  }
  std::size_t listed = 0;
  for (auto _ : state) {
    api::inbox::InboxServerStateFolder::load_folder(loaded.root);
    // Taken after the load to read its result, and released at the end of each iteration, before
    // the next load begins.
    std::shared_lock lock(loaded.root->lock);
    const auto* success =
        std::get_if<api::inbox::InboxServerStateFolderContent::Success>(&loaded.root->state.inbox.selected_folder.content.value);
    // Any content other than a success counts as 0 messages.
    listed = success != nullptr ? success->messages.size() : 0;
  }
  state.counters["messages"] = static_cast<double>(listed);
}
BENCHMARK(BM_InboxListLargestFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
