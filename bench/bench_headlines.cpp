// The headlines view on a make_pst scale file (bench/README.md), named by the environment variable
// VELMOR_SCALE_PST (for instance the 100,000-message file); without it every benchmark is skipped.
// BM_HeadlinesRebuild times one rebuild after a filter change (the forest's version moved on, the view shown):
// counting every subject from the summaries, sorting the keys once, the lists with the ban list and the
// selected key's co-occurring words, and the store; it reports the dictionary's bytes per message.
// BM_HeadlinesBanListChange times one ban-list change as the page sends it while the user types: the action
// as dispatched (the ban set, the stored order filtered, the selected key's co-occurrences counted, the store).
// BM_HeadlinesSelectKey times a click on the most frequent word; BM_HeadlinesPageState the whole page state
// with the view shown.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "scale_root.hpp"
#include "api/headlines/headlines.hpp"
#include "api/message_summaries/message_summaries.hpp"
#include "api/root.hpp"
#include "api/server_event.hpp"
#include "api/uuid_forest/uuid_tree.hpp"
#include "api/web_page_action.hpp"

namespace {

using namespace velmor;
using api::message_summaries::NodeId;
using api::message_summaries::PstMessageSummaries;
using api::headlines::HeadlinesServerState;

using Loaded = bench::ScaleRoot;

const Loaded& loaded() {
  static const Loaded out = [] {
    auto l = bench::load_scale_root(api::WebPageActionViewName::Headlines);
    if (l.error.empty()) l.root->state.headlines.status.is_selected = true;
    return l;
  }();
  return out;
}

void rebuild_if_needed(const Loaded& l) {
  HeadlinesServerState::build_server_state(l.root);
}

void BM_HeadlinesRebuild(benchmark::State& state) {
  const Loaded& l = loaded();
  if (bench::skip_without_file(state, l)) return;
  for (auto _ : state) {
    bench::newer_filtered_forest(state, l);
    if (!HeadlinesServerState::build_server_state(l.root)) state.SkipWithError("no rebuild");
  }
  std::shared_lock lock(l.root->lock);
  const auto& d = *l.root->state.headlines.frequency_dictionary;
  state.counters["messages"] = static_cast<double>(l.messages);
  state.counters["keys"] = static_cast<double>(d.size());
  state.counters["dictionary_bytes_per_message"] = static_cast<double>(d.memory_bytes()) / static_cast<double>(l.messages);
  state.counters["lists_bytes_per_message"] =
      static_cast<double>(l.root->state.headlines.lists.first_words.capacity() * sizeof(std::uint32_t)) /
      static_cast<double>(l.messages);
}
BENCHMARK(BM_HeadlinesRebuild)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HeadlinesBanListChange(benchmark::State& state) {
  const Loaded& l = loaded();
  if (bench::skip_without_file(state, l)) return;
  rebuild_if_needed(l);
  const api::RootContext context{l.root, [] {}, [](const api::ServerEvent&) {}, nullptr};
  // A word typed one key at a time, with the most frequent key selected: each change re-filters every key and
  // counts the selected key's co-occurrences.
  const std::vector<std::string> texts = {"r", "re", "re ", "re f", "re fw", "re fw b", "re fw bu", "re fw budget"};
  std::size_t k = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::unique_lock lock(l.root->lock);
      auto& h = l.root->state.headlines;
      h.lists.selected_key = std::string(h.frequency_dictionary->key(h.frequency_dictionary->row_order().front()));
    }
    state.ResumeTiming();
    HeadlinesServerState::dispatch_web_page_action(
        context, api::WebPageAction{api::WebPageAction::HeadlinesUpdateBanList{texts[k++ % texts.size()]}});
  }
  std::shared_lock lock(l.root->lock);
  state.counters["first_words"] = static_cast<double>(l.root->state.headlines.lists.first_words.size());
}
BENCHMARK(BM_HeadlinesBanListChange)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HeadlinesSelectKey(benchmark::State& state) {
  const Loaded& l = loaded();
  if (bench::skip_without_file(state, l)) return;
  rebuild_if_needed(l);
  std::string top;
  {
    std::shared_lock lock(l.root->lock);
    const auto& d = *l.root->state.headlines.frequency_dictionary;
    top = std::string(d.key(d.row_order().front()));
  }
  const api::RootContext context{l.root, [] {}, [](const api::ServerEvent&) {}, nullptr};
  for (auto _ : state) {
    HeadlinesServerState::dispatch_web_page_action(context, api::WebPageAction{api::WebPageAction::HeadlinesSelectKey{top}});
  }
  state.SetLabel("key " + top);
}
BENCHMARK(BM_HeadlinesSelectKey)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HeadlinesPageState(benchmark::State& state) {
  const Loaded& l = loaded();
  if (bench::skip_without_file(state, l)) return;
  rebuild_if_needed(l);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto page = api::get_web_page_state(l.root);
    bytes = page.dump().size();
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HeadlinesPageState)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
