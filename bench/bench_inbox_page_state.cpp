// The page-state build that the page asks for up to 30 times a second, with the inbox shown: a folder of
// 50,000 messages (its list window in the middle, one message open) and 1,000 of them marked red or blue,
// beside ten small folders. The state is made in memory, as a rebuild would leave it, so that only the build
// is timed. BM_FolderCountsByLookUpPerMessage times, for comparison, counting the folders' marks by looking
// up the colour of every listed message instead of walking the marks, and BM_IndexMessageNodes what walking
// them costs each inbox rebuild: the index from message to folder node.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <shared_mutex>

#include <fmt/core.h>

#include "api/inbox/inbox.hpp"
#include "api/root.hpp"

namespace {

using namespace velmor;
using api::inbox::InboxServerStateFolderContent;
using api::inbox::InboxServerStateHierarchyFolderNode;
using api::inbox::InboxServerStateHierarchyPstNode;
using api::red_or_blue_classifier::RedOrBlueClassifierColor;
using util::Uuid;

constexpr std::size_t kBigFolder = 50'000;
constexpr std::size_t kMarks = 1'000;
constexpr std::size_t kSmallFolders = 10;
constexpr std::size_t kSmallFolderMessages = 100;

const std::filesystem::path kSample = std::filesystem::path(VELMOR_SAMPLES_DIR) / "tika-various-bodies.pst";

struct Built {
  api::SharedRoot root;
  bool ok = false;
};

Built build() {
  // The root reads its language from the vault: keep it away from the user's own.
  ::setenv("XDG_CONFIG_HOME", std::filesystem::temp_directory_path().c_str(), 1);
  Built out;
  out.root = api::make_shared_root();
  api::RootServerState& state = out.root->state;
  state.pop_up.selected_pop_up.reset();
  // One loaded PST, so that the main panel shows the inbox; its contents play no part.
  auto pst = file_format::pst::Pst::open(kSample);
  if (!pst) return out;
  const Uuid pst_uuid = Uuid::new_v4();
  state.psts.insert_or_assign(pst_uuid, std::move(*pst));

  auto& hierarchy = state.inbox.hierarchy;
  hierarchy.nodes.emplace_back(InboxServerStateHierarchyPstNode{"mailbox.pst", Uuid::new_v4()});
  InboxServerStateHierarchyFolderNode big{{}, "Inbox", Uuid::new_v4(), 1};
  big.message_uuids.reserve(kBigFolder);
  for (std::size_t i = 0; i < kBigFolder; ++i) big.message_uuids.push_back(Uuid::new_v4());
  const std::vector<Uuid> listed = big.message_uuids;
  const Uuid big_uuid = big.uuid;
  hierarchy.nodes.emplace_back(std::move(big));
  for (std::size_t f = 0; f < kSmallFolders; ++f) {
    InboxServerStateHierarchyFolderNode small{{}, fmt::format("Folder {}", f), Uuid::new_v4(), 2};
    for (std::size_t i = 0; i < kSmallFolderMessages; ++i) small.message_uuids.push_back(Uuid::new_v4());
    hierarchy.nodes.emplace_back(std::move(small));
  }
  hierarchy.message_node_indexes = api::inbox::InboxServerStateHierarchy::index_message_nodes(hierarchy.nodes);

  // The big folder selected, its list made from its summaries, the window in the middle of it.
  std::array<std::uint8_t, 8> delivered{};  // 2021-03-04T05:06:07Z as a FILETIME
  const std::uint64_t ticks = (1'614'834'367ULL + 11'644'473'600ULL) * 10'000'000ULL;
  for (std::size_t k = 0; k < delivered.size(); ++k) delivered[k] = static_cast<std::uint8_t>(ticks >> (8 * k));
  api::message_summaries::PstMessageSummaries::Builder summaries;
  for (std::size_t i = 0; i < kBigFolder; ++i) {
    api::message_summaries::MessageFields m;
    m.nid = api::message_summaries::NodeId{static_cast<std::uint32_t>(0x200004 + 32 * i)};
    m.message_class = "IPM.Note";
    m.subject = fmt::format("RE: quarterly figures for the northern region, draft {}", i);
    m.sender_name = "Ann Example";
    m.preview = std::string(120, 'p');
    m.delivery_time = file_format::pst::utf8::messaging::data_to_naive_date_time(delivered);
    summaries.add_message(m);
  }
  InboxServerStateFolderContent::Success success;
  success.summaries = std::make_shared<const api::message_summaries::PstMessageSummaries>(std::move(summaries).finish());
  success.messages.reserve(kBigFolder);
  for (std::size_t i = 0; i < kBigFolder; ++i) success.messages.push_back({listed[i], &success.summaries->messages()[i]});
  success.name = "Inbox";
  success.items_above = kBigFolder / 2;
  state.inbox.selected_folder.folder_uuid = big_uuid;
  state.inbox.selected_folder.content.value = std::move(success);

  auto message = std::make_unique<api::inbox::InboxServerStateMessageContentSuccess>();
  message->subject = "RE: quarterly figures";
  message->html_body = std::string(20'000, 'h');
  message->plain_text_body = std::string(10'000, 't');
  message->display_to = {"Ann Example", "Bob Example"};
  message->uuid = listed[kBigFolder / 2];
  state.inbox.selected_message.message_uuid = message->uuid;
  state.inbox.selected_message.content.value = std::move(message);

  // 1,000 marks spread over the big folder, red and blue in turn.
  auto& marks = state.red_or_blue_classifier.pst_classifiers[pst_uuid].message_colors;
  for (std::size_t k = 0; k < kMarks; ++k) {
    marks.emplace(listed[k * (kBigFolder / kMarks)], k % 2 == 0 ? RedOrBlueClassifierColor::Red : RedOrBlueClassifierColor::Blue);
  }
  out.ok = true;
  return out;
}

void BM_PageStateWithMarks(benchmark::State& state) {
  const Built built = build();
  if (!built.ok) {
    state.SkipWithError("tika-various-bodies.pst does not load");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto json = api::get_web_page_state(built.root);
    benchmark::DoNotOptimize(json);
  }
  bytes = api::get_web_page_state(built.root).dump().size();
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PageStateWithMarks)->Unit(benchmark::kMillisecond)->UseRealTime();

// As the command sends it: the state built and written as JSON text.
void BM_PageStateWithMarksAsText(benchmark::State& state) {
  const Built built = build();
  if (!built.ok) {
    state.SkipWithError("tika-various-bodies.pst does not load");
    return;
  }
  for (auto _ : state) {
    auto text = api::get_web_page_state(built.root).dump();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_PageStateWithMarksAsText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FolderCountsByLookUpPerMessage(benchmark::State& state) {
  const Built built = build();
  if (!built.ok) {
    state.SkipWithError("tika-various-bodies.pst does not load");
    return;
  }
  std::shared_lock lock(built.root->lock);
  const api::RootServerState& root = built.root->state;
  std::uint64_t red = 0;
  for (auto _ : state) {
    red = 0;
    for (const auto& node : root.inbox.hierarchy.nodes) {
      const auto* folder = std::get_if<InboxServerStateHierarchyFolderNode>(&node);
      if (folder == nullptr) continue;
      for (const auto& message : folder->message_uuids) {
        red += root.red_or_blue_classifier.get_message_color(message) == RedOrBlueClassifierColor::Red ? 1 : 0;
      }
    }
    benchmark::DoNotOptimize(red);
  }
  state.counters["red"] = static_cast<double>(red);
}
BENCHMARK(BM_FolderCountsByLookUpPerMessage)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the counts cost each inbox rebuild instead: the index from message to folder node.
void BM_IndexMessageNodes(benchmark::State& state) {
  const Built built = build();
  if (!built.ok) {
    state.SkipWithError("tika-various-bodies.pst does not load");
    return;
  }
  std::shared_lock lock(built.root->lock);
  for (auto _ : state) {
    auto index = api::inbox::InboxServerStateHierarchy::index_message_nodes(built.root->state.inbox.hierarchy.nodes);
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(BM_IndexMessageNodes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
