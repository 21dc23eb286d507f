// The timeline view on a make_pst scale file (bench/README.md), named by the environment variable
// VELMOR_SCALE_PST (for instance the 100,000-message file); without it every benchmark is skipped.
// BM_TimelineRebuild times one rebuild after a filter change (the forest's version moved on, the view shown):
// counting from the summaries, the lists, calendar and bounds, the page state, and the store.
// BM_TimelinePageState times the whole page state the page fetches while the timeline is shown.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <optional>

#include "scale_root.hpp"
#include "api/message_summaries/message_summaries.hpp"
#include "api/root.hpp"
#include "api/timeline/timeline.hpp"
#include "api/uuid_forest/uuid_tree.hpp"

namespace {

using namespace velmor;
using api::message_summaries::NodeId;
using api::message_summaries::PstMessageSummaries;

using Loaded = bench::ScaleRoot;

const Loaded& loaded() {
  static const Loaded out = [] {
    auto l = bench::load_scale_root(api::WebPageActionViewName::Timeline);
    if (l.error.empty()) l.root->state.timeline.status.is_selected = true;
    return l;
  }();
  return out;
}

void BM_TimelineRebuild(benchmark::State& state) {
  const Loaded& l = loaded();
  if (bench::skip_without_file(state, l)) return;
  for (auto _ : state) {
    bench::newer_filtered_forest(state, l);
    if (!api::timeline::TimelineServerState::build_server_state(l.root)) state.SkipWithError("no rebuild");
  }
  state.counters["messages"] = static_cast<double>(l.messages);
  state.counters["years"] = static_cast<double>(l.root->state.timeline.results.years.size());
}
BENCHMARK(BM_TimelineRebuild)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TimelinePageState(benchmark::State& state) {
  const Loaded& l = loaded();
  if (bench::skip_without_file(state, l)) return;
  api::timeline::TimelineServerState::build_server_state(l.root);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto page = api::get_web_page_state(l.root);
    bytes = page.dump().size();
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TimelinePageState)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
