// Property contexts: every message, folder and attachment node of a PST read as one, and every property
// value read from it.
#include "file_format/pst/utf8/ltp/property_context.hpp"
#include "fuzz_support.hpp"

using namespace velmor::file_format::pst::utf8;

namespace {

void read_all(const ndb::NodeDatabase& db, ndb::Node node) {
  auto pc = ltp::PropertyContext::read(std::move(node));
  if (!pc) return;
  const auto data = ltp::data_trees(db);
  for (const auto& key : pc->btree_on_heap.keys()) (void)pc->get_property(data, key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto pst = velmor::fuzz::open_pst(data, size);
  if (!pst) return 0;
  const auto& db = pst->database();
  std::size_t reads = 0;
  for (const auto& [nid, entry] : pst->node_btree()) {
    const auto type = velmor::fuzz::node_type(nid);
    // Normal folder, search folder, normal message, associated message, and the store's own context.
    if (type != 0x02 && type != 0x03 && type != 0x04 && type != 0x08 && type != 0x01) continue;
    if (++reads > velmor::fuzz::kMaxNodes) break;
    auto node = db.read_node(entry);
    if (!node) continue;
    // Attachments: the message's subnodes of the attachment type.
    for (const auto& [sub_nid, sub] : node->subnodes) {
      if (velmor::fuzz::node_type(sub_nid) != 0x05 || ++reads > velmor::fuzz::kMaxNodes) continue;
      if (auto attachment = db.read_node(sub)) read_all(db, std::move(*attachment));
    }
    read_all(db, std::move(*node));
  }
  return 0;
}
