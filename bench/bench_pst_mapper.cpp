// Placing one million blocks in the allocation spans of a written PST (goal: under 1 s).
//
// BM_FirstFitPlacement: the placement alone (the tree over the spans' free slots), with block sizes drawn as
//   in a mailbox: mostly small heap and table blocks, a share of full 8176-byte blocks.
// BM_ScanPlacement: the same by scanning the spans from the first for every block, for comparison (on a
//   tenth of the blocks: it visits every span per block).
// BM_AddBlockToPst: the writer's whole add_block_to_pst (placement, id, counts, encoding, CRC, buffered
//   write) into a file under /dev/shm.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <random>
#include <vector>

#include "file_format/pst/utf8/pst_mapper/pst_mapper.hpp"

namespace {

namespace pm = velmor::file_format::pst::utf8::pst_mapper;
namespace ndb = velmor::file_format::pst::utf8::ndb;

// Payload sizes: 80 % of 0-1000 bytes, 15 % of 1-8 KB, 5 % full blocks.
std::vector<std::size_t> block_sizes(std::size_t count) {
  std::mt19937_64 random(11);
  std::vector<std::size_t> sizes(count);
  for (auto& size : sizes) {
    const auto pick = random() % 100;
    size = pick < 80 ? random() % 1001 : pick < 95 ? 1000 + random() % 7177 : pm::kMaxDataBlockSize;
  }
  return sizes;
}

void BM_FirstFitPlacement(benchmark::State& state) {
  const auto sizes = block_sizes(static_cast<std::size_t>(state.range(0)));
  std::size_t spans = 0;
  for (auto _ : state) {
    pm::FirstFitSpans tree;
    std::vector<std::uint64_t> free;
    for (const auto size : sizes) {
      const std::uint64_t slots = pm::block_slots(size);
      auto index = tree.first_with(slots);
      if (!index) {
        const auto layout = pm::allocation_span_layout(free.size());
        free.push_back(layout.span.free_slots);
        tree.push_back(layout.span.free_slots);
        index = free.size() - 1;
      }
      free[*index] -= slots;
      tree.set(*index, free[*index]);
    }
    spans = free.size();
    benchmark::DoNotOptimize(free.data());
  }
  state.counters["spans"] = static_cast<double>(spans);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FirstFitPlacement)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_ScanPlacement(benchmark::State& state) {
  const auto sizes = block_sizes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::uint64_t> free;
    for (const auto size : sizes) {
      const std::uint64_t slots = pm::block_slots(size);
      std::size_t index = 0;
      while (index < free.size() && free[index] < slots) ++index;
      if (index == free.size()) free.push_back(pm::allocation_span_layout(free.size()).span.free_slots);
      free[index] -= slots;
    }
    benchmark::DoNotOptimize(free.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ScanPlacement)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_AddBlockToPst(benchmark::State& state) {
  const auto sizes = block_sizes(static_cast<std::size_t>(state.range(0)));
  const std::filesystem::path dir = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
  const auto path = dir / ("velmor-bench-mapper-" + std::to_string(::getpid()) + ".pst");
  std::vector<std::uint8_t> bytes(pm::kMaxDataBlockSize, 0x5A);
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(path);
    auto file = pm::PstFileWriter::create_new(path);
    if (!file) {
      state.SkipWithError("cannot create the file");
      return;
    }
    ndb::Header header;
    header.bid_next_b = ndb::BlockBid{4};
    pm::PstMapper mapper(header, std::move(*file));
    state.ResumeTiming();
    for (const auto size : sizes) {
      ndb::BlockPayload payload{ndb::BlockPayload::Data{{bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)}}};
      if (!mapper.add_block_to_pst(std::move(payload))) {
        state.SkipWithError("write failed");
        return;
      }
    }
    state.PauseTiming();
    state.counters["spans"] = static_cast<double>(mapper.allocation_spans().size());
    state.counters["repositionings"] = static_cast<double>(mapper.writer().repositionings());
    state.ResumeTiming();
  }
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AddBlockToPst)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
