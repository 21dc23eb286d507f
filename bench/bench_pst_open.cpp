// Time to open the largest sample: header, then both B-trees walked into their hash maps.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "file_format/pst/pst.hpp"

namespace {

using velmor::file_format::pst::Pst;

const std::filesystem::path kSample = std::filesystem::path(VELMOR_SAMPLES_DIR) / "enron-lokay.pst";

void BM_PstOpen(benchmark::State& state) {
  std::size_t blocks = 0;
  for (auto _ : state) {
    auto pst = Pst::open(kSample);
    if (!pst) {
      state.SkipWithError("enron-lokay.pst does not open");
      return;
    }
    blocks = pst->block_btree().size();
    benchmark::DoNotOptimize(pst);
  }
  state.counters["blocks"] = static_cast<double>(blocks);
}
BENCHMARK(BM_PstOpen)->Unit(benchmark::kMillisecond);

// Opening and then reading every node through its data and subnode trees.
void BM_PstOpenAndReadEveryNode(benchmark::State& state) {
  for (auto _ : state) {
    auto pst = Pst::open(kSample);
    if (!pst) {
      state.SkipWithError("enron-lokay.pst does not open");
      return;
    }
    auto reader = pst->open_reader();
    std::size_t bytes = 0;
    for (const auto& [nid, entry] : pst->node_btree()) {
      auto node = pst->read_node(*reader, nid);
      if (node && *node)
        for (const auto& chunk : (*node)->data) bytes += chunk.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_PstOpenAndReadEveryNode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
