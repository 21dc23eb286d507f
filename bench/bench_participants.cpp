// The participants view on a make_pst scale file (bench/README.md), named by the environment variable
// VELMOR_SCALE_PST (for instance the 100,000-message file, 3,000 people); without it every benchmark is
// skipped.
// BM_ParticipantsRebuild times one rebuild after a filter change (the forest's version moved on, the view
// shown): counting from the summaries on the work pool, the two maps, the ranked list, the top participant's
// penfriends and the store.
// BM_ParticipantsSelect times a click on a participant: its penfriends looked up, sorted and stored; the
// mailbox's owner, who exchanged with nearly everyone, and the participant in the middle of the list.
// BM_ParticipantsPageState times the whole page state the page fetches while the view is shown.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "scale_root.hpp"
#include "api/message_summaries/message_summaries.hpp"
#include "api/participants/participants.hpp"
#include "api/root.hpp"
#include "api/uuid_forest/uuid_tree.hpp"

namespace {

using namespace velmor;
using api::message_summaries::NodeId;
using api::message_summaries::PstMessageSummaries;
using api::participants::ParticipantsServerState;

using Loaded = bench::ScaleRoot;

const Loaded& loaded() {
  static const Loaded out = [] {
    auto l = bench::load_scale_root(api::WebPageActionViewName::Participants);
    if (l.error.empty()) l.root->state.participants.status.is_selected = true;
    return l;
  }();
  return out;
}

void BM_ParticipantsRebuild(benchmark::State& state) {
  const Loaded& l = loaded();
  if (bench::skip_without_file(state, l)) return;
  for (auto _ : state) {
    bench::newer_filtered_forest(state, l);
    if (!ParticipantsServerState::build_server_state(l.root)) state.SkipWithError("no rebuild");
  }
  std::shared_lock lock(l.root->lock);
  const auto& own = l.root->state.participants;
  std::size_t pairs = 0;
  for (const auto& [name, sender] : own.senders) pairs += sender.recipients.size();
  state.counters["messages"] = static_cast<double>(l.messages);
  state.counters["participants"] = static_cast<double>(own.all_participants.size());
  state.counters["pairs"] = static_cast<double>(pairs);
}
BENCHMARK(BM_ParticipantsRebuild)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg 0: the top participant of the list; arg 1: the one in the middle.
void BM_ParticipantsSelect(benchmark::State& state) {
  const Loaded& l = loaded();
  if (bench::skip_without_file(state, l)) return;
  ParticipantsServerState::build_server_state(l.root);
  std::string name;
  std::size_t exchanges = 0;
  {
    std::shared_lock lock(l.root->lock);
    const auto& own = l.root->state.participants;
    if (own.all_participants.empty()) {
      state.SkipWithError("no participant");
      return;
    }
    name = own.all_participants[state.range(0) == 0 ? 0 : own.all_participants.size() / 2].name;
    if (const auto it = own.senders.find(name); it != own.senders.end()) exchanges += it->second.recipients.size();
    if (const auto it = own.recipients.find(name); it != own.recipients.end()) exchanges += it->second.senders.size();
  }
  for (auto _ : state) ParticipantsServerState::build_selected_participant(l.root, name);
  state.counters["pairs_of_name"] = static_cast<double>(exchanges);
}
BENCHMARK(BM_ParticipantsSelect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParticipantsPageState(benchmark::State& state) {
  const Loaded& l = loaded();
  if (bench::skip_without_file(state, l)) return;
  ParticipantsServerState::build_server_state(l.root);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto page = api::get_web_page_state(l.root);
    bytes = page.dump().size();
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ParticipantsPageState)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
