// Time to open the largest sample: header, then both B-trees walked into their hash maps.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "file_format/pst/pst.hpp"

namespace {

using velmor::file_format::pst::Pst;
using namespace velmor::file_format::pst::utf8::ndb;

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

// A file the size of a large mailbox's index: a block B-tree of `blocks` entries (20 per leaf page, as Outlook
// packs them) over four levels, and a node B-tree of one leaf. The blocks themselves are not needed to open.
std::filesystem::path synthetic_pst(std::size_t blocks) {
  std::vector<std::uint8_t> file(1024, 0);
  auto append = [&file](const Page& page) {
    std::vector<std::uint8_t> bytes;
    if (!page.write(bytes)) std::abort();
    file.insert(file.end(), bytes.begin(), bytes.end());
  };
  std::uint64_t next_page_bid = 0x1000;
  struct Ref {
    BlockBid key;
    Bref<PageBid> bref;
  };
  std::vector<Ref> level;
  for (std::size_t first = 0; first < blocks; first += 20) {
    Page::BlockBTreeLeaf leaf{24, PageBid{next_page_bid += 4}, ByteIndex{file.size()}, {}};
    for (std::size_t i = first; i < std::min(blocks, first + 20); ++i)
      leaf.entries.push_back({{BlockBid{4 * (i + 1)}, ByteIndex{0x100000 + 64 * i}}, 100, 1});
    level.push_back({leaf.entries.front().bref.bid, {leaf.bid, leaf.ib}});
    append(Page{leaf});
  }
  for (std::uint8_t c_level = 1; level.size() > 1; ++c_level) {
    std::vector<Ref> upper;
    for (std::size_t first = 0; first < level.size(); first += 20) {
      Page::BlockBTreeIntermediate page{c_level, 24, PageBid{next_page_bid += 4}, ByteIndex{file.size()}, {}};
      for (std::size_t i = first; i < std::min(level.size(), first + 20); ++i)
        page.entries.push_back({level[i].key, level[i].bref});
      upper.push_back({page.entries.front().btkey, {page.bid, page.ib}});
      append(Page{page});
    }
    level = std::move(upper);
  }
  Header header;
  header.root.bref_bbt = level.front().bref;
  header.root.bref_nbt = {PageBid{next_page_bid += 4}, ByteIndex{file.size()}};
  append(Page{Page::NodeBTreeLeaf{32, header.root.bref_nbt.bid, header.root.bref_nbt.ib,
                                  {{NodeId{0x21}, BlockBid{4}, std::nullopt, std::nullopt}}}});
  header.root.ib_file_eof = ByteIndex{file.size()};
  std::vector<std::uint8_t> header_bytes;
  header.write(header_bytes);
  std::copy(header_bytes.begin(), header_bytes.end(), file.begin());

  const auto path = std::filesystem::temp_directory_path() /
                    ("velmor-bench-" + std::to_string(::getpid()) + "-" + std::to_string(blocks) + ".pst");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                              static_cast<std::streamsize>(file.size()));
  return path;
}

// Opening a PST whose block map holds about a million entries (a PST of about 1 GB).
void BM_PstOpenMillionBlocks(benchmark::State& state) {
  const auto path = synthetic_pst(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto pst = Pst::open(path);
    if (!pst || pst->block_btree().size() != static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError("the synthetic PST does not open");
      break;
    }
    benchmark::DoNotOptimize(pst);
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_PstOpenMillionBlocks)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
