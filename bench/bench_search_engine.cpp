// The search engine on a make_pst scale file named by VELMOR_SCALE_PST (the benchmarks on it are skipped
// without it): the engine of the whole file built on the work pool as a PST being added builds it, its index
// memory per message, and one query of two words (case-insensitive body words, and subject words) over all
// of it; and, without the file, one message with 32,000 recipient names indexed alone.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <optional>

#include "scale_file.hpp"
#include "api/root.hpp"
#include "api/search_engine/search_engine.hpp"
#include "api/uuid_forest/uuid_tree.hpp"
#include "file_format/pst/pst.hpp"

namespace velmor {
namespace {

using api::search_engine::MessageUuidSearchEngine;

struct Loaded {
  std::optional<file_format::pst::Pst> pst;
  std::vector<api::uuid_forest::UuidTreeMessage> messages;
  std::unique_ptr<MessageUuidSearchEngine> engine;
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
    auto root = api::make_shared_root();
    auto pst = std::optional<file_format::pst::Pst>(std::move(scale->pst));
    const auto pst_uuid = root->state.uuid_ledger.get_pst_uuid({path});
    root->state.psts.insert_or_assign(pst_uuid, *pst);
    auto tree = api::uuid_forest::UuidTree::create(root, pst_uuid);
    if (!tree) {
      l.error = "no tree";
      return l;
    }
    for (const auto& [uuid, message] : tree->messages) l.messages.push_back(message);
    l.pst = std::move(*pst);
    l.engine = std::make_unique<MessageUuidSearchEngine>(MessageUuidSearchEngine::build(*l.pst, l.messages));
    return l;
  }();
  return out;
}

bool ready(benchmark::State& state) {
  const Loaded& l = loaded();
  if (!l.error.empty()) {
    state.SkipWithError(l.error.c_str());
    return false;
  }
  return true;
}

void BM_EngineBuildWholeFile(benchmark::State& state) {
  if (!ready(state)) return;
  const Loaded& l = loaded();
  for (auto _ : state) {
    auto engine = MessageUuidSearchEngine::build(*l.pst, l.messages);
    benchmark::DoNotOptimize(engine);
    state.counters["index_bytes_per_message"] =
        static_cast<double>(engine.index_memory_bytes()) / static_cast<double>(l.messages.size());
  }
  state.counters["messages"] = static_cast<double>(l.messages.size());
}
BENCHMARK(BM_EngineBuildWholeFile)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void run_query(benchmark::State& state, api::RootWebPageStateFilterQuery page) {
  if (!ready(state)) return;
  const Loaded& l = loaded();
  const auto query = api::RootServerStateFilterQuery::from_page(page);
  std::size_t found = 0;
  for (auto _ : state) {
    const auto result = l.engine->search(query);
    found = result ? result->size() : 0;
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = static_cast<double>(found);
}

// Two body words, case-insensitive: every distinct body word scanned twice.
void BM_QueryTwoBodyWords(benchmark::State& state) {
  api::RootWebPageStateFilterQuery page;
  page.body = "meeting budget";
  run_query(state, page);
}
BENCHMARK(BM_QueryTwoBodyWords)->Unit(benchmark::kMillisecond);

// Two subject words in the regular mode.
void BM_QueryTwoSubjectWords(benchmark::State& state) {
  api::RootWebPageStateFilterQuery page;
  page.subject = "Budget report";
  page.search_mode = api::RootWebPageStateFilterMode::Regular;
  run_query(state, page);
}
BENCHMARK(BM_QueryTwoSubjectWords)->Unit(benchmark::kMillisecond);

// One message with 32,000 recipient names (every name twice), indexed alone: its repeated names are removed
// before their words are indexed. Needs no scale file.
void BM_IndexOneMessageWith32000RecipientNames(benchmark::State& state) {
  api::search_engine::SearchableMessage message;
  for (int i = 0; i < 32'000; ++i) message.recipient_names.push_back("Person Number" + std::to_string(i % 16'000));
  const std::vector<util::Uuid> uuids{util::Uuid::new_v4()};
  for (auto _ : state) {
    auto engine = MessageUuidSearchEngine::build_from(uuids, [&](std::size_t) { return message; });
    benchmark::DoNotOptimize(engine);
  }
}
BENCHMARK(BM_IndexOneMessageWith32000RecipientNames)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmor

BENCHMARK_MAIN();
