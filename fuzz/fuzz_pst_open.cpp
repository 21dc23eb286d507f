// The header and both B-trees: a PST opened over the fuzzer's bytes.
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto pst = velmor::fuzz::open_pst(data, size);
  if (pst) {
    // Every leaf entry was loaded; touch them so that a bad entry shows here.
    std::size_t bytes = 0;
    for (const auto& [bid, entry] : pst->block_btree()) bytes += entry.cb;
    for (const auto& [nid, entry] : pst->node_btree()) bytes += entry.bid_data.has_value();
    (void)bytes;
  }
  return 0;
}
