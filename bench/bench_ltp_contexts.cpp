// Lists, tables and properties on the largest sample: every property context read with all its values,
// every folder's tables read through their row indexes, and a property context rebuilt and written back.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "file_format/pst/pst.hpp"
#include "file_format/pst/utf8/ltp/property_context.hpp"
#include "file_format/pst/utf8/ltp/table_context.hpp"
#include "file_format/pst/utf8/messaging/folder.hpp"

namespace {

using velmor::file_format::pst::Pst;
using namespace velmor::file_format::pst::utf8;

const std::filesystem::path kSample = std::filesystem::path(VELMOR_SAMPLES_DIR) / "enron-lokay.pst";

// The nodes of one kind, read once before timing.
std::vector<ndb::Node> nodes_of(const Pst& pst, std::initializer_list<ndb::NodeTypeTag> tags) {
  // Stays empty when no reader can be opened, in which case the benchmarks loop over nothing.
  std::vector<ndb::Node> out;
  auto reader = pst.open_reader();
  if (!reader) return out;
  for (const auto& [nid, entry] : pst.node_btree()) {
    for (auto tag : tags) {
      // The whole node B-tree is walked once, and an entry is added once per matching tag, so the
      // tags passed in should differ from each other.
      if (nid.node_type().tag != tag) continue;
      auto node = ndb::Node::read(*reader, entry, pst.block_btree(), pst.header().b_crypt_method);
      // A node that cannot be read is left out, so the size of the result counts readable nodes
      // only.
      if (node) out.push_back(std::move(*node));
    }
  }
  return out;
}

void BM_PropertyContextsWithEveryValue(benchmark::State& state) {
  auto pst = Pst::open(kSample);
  if (!pst) return state.SkipWithError("enron-lokay.pst does not open");
  const auto nodes = nodes_of(*pst, {ndb::NodeTypeTag::NormalFolder, ndb::NodeTypeTag::NormalMessage});
  const auto data = ltp::data_trees(pst->database());
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& node : nodes) {
      // Parsed anew in every iteration, so the time covers reading the context as well as its
      // values; one that does not parse is passed over.
      auto pc = ltp::PropertyContext::read(node);
      if (!pc) continue;
      for (const auto& key : pc->btree_on_heap.keys()) {
        // Each value is looked up by its key, so the time includes one search per property. The
        // sum only gives the reads a visible result and is not reported.
        if (auto value = pc->get_property(data, key)) bytes += value->size();
      }
    }
  }
  // Counts the nodes handed in, including those whose property context did not parse.
  state.counters["contexts"] = static_cast<double>(nodes.size());
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_PropertyContextsWithEveryValue)->Unit(benchmark::kMillisecond);

void BM_PropertyContextsRebuiltAndWritten(benchmark::State& state) {
  auto pst = Pst::open(kSample);
  if (!pst) return state.SkipWithError("enron-lokay.pst does not open");
  const auto nodes = nodes_of(*pst, {ndb::NodeTypeTag::NormalFolder, ndb::NodeTypeTag::NormalMessage});
  for (auto _ : state) {
    for (const auto& node : nodes) {
      auto pc = ltp::PropertyContext::read(node);
      // The test for a parsed context comes first, because the rebuild is called through it.
      if (!pc || !pc->rebuild_btree()) continue;
      // Writing consumes the context, which is why it is read again from its node in each
      // iteration.
      auto written = std::move(*pc).write();
      benchmark::DoNotOptimize(written);
    }
  }
}
BENCHMARK(BM_PropertyContextsRebuiltAndWritten)->Unit(benchmark::kMillisecond);

void BM_FolderTreeWalk(benchmark::State& state) {
  auto pst = Pst::open(kSample);
  if (!pst) return state.SkipWithError("enron-lokay.pst does not open");
  std::size_t messages = 0;
  for (auto _ : state) {
    // Reset for each walk, so the counter reports the messages of one pass and does not grow with
    // the number of iterations.
    messages = 0;
    std::vector<ndb::NodeId> pending = {ndb::NodeId{0x122}};
    while (!pending.empty()) {
      // Taking from the back makes the walk depth first: after children A and B are added, B and
      // everything below it come before A. The id is copied out before its entry is removed.
      const auto id = pending.back();
      pending.pop_back();
      auto folder = pst->read_normal_folder(id);
      // A folder that cannot be read adds no children, so everything below it is left out of the
      // count too.
      if (!folder) continue;
      messages += folder->message_ids.size();
      for (const auto child : folder->child_folder_ids) pending.push_back(child.node_id());
    }
  }
  state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(BM_FolderTreeWalk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
