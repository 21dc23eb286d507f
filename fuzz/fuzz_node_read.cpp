// Nodes read through their data trees and subnode trees, and the subnodes through theirs.
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto pst = velmor::fuzz::open_pst(data, size);
  if (!pst) return 0;
  const auto& db = pst->database();
  std::size_t reads = 0;
  for (const auto& [nid, entry] : pst->node_btree()) {
    if (++reads > velmor::fuzz::kMaxNodes) break;
    auto node = db.read_node(entry);
    if (!node) continue;
    for (const auto& [sub_nid, sub] : node->subnodes) {
      if (++reads > velmor::fuzz::kMaxNodes) break;
      (void)db.read_node(sub);
    }
  }
  return 0;
}
