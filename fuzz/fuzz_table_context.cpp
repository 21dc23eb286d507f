// Table contexts: every hierarchy, contents and associated contents table of a PST, and the recipient and
// attachment tables of its messages, read with every cell of every row.
#include "file_format/pst/utf8/ltp/table_context.hpp"
#include "fuzz_support.hpp"

using namespace velmor::file_format::pst::utf8;

namespace {

constexpr std::size_t kMaxCells = 512;

void read_all(const ndb::NodeDatabase& db, ndb::Node node) {
  auto tc = ltp::TableContext::read(std::move(node));
  if (!tc) return;
  const auto data = ltp::data_trees(db);
  (void)tc->get_matrix(data);
  std::size_t cells = 0;
  for (const auto row : tc->row_ids()) {
    for (const auto& column : tc->table_context_info.columns) {
      if (++cells > kMaxCells) return;
      (void)tc->get_property(data, row, column.property_id());
    }
  }
}

bool is_table(std::uint32_t type) { return type == 0x0D || type == 0x0E || type == 0x0F || type == 0x10 ||
                                           type == 0x11 || type == 0x12; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto pst = velmor::fuzz::open_pst(data, size);
  if (!pst) return 0;
  const auto& db = pst->database();
  std::size_t reads = 0;
  for (const auto& [nid, entry] : pst->node_btree()) {
    const auto type = velmor::fuzz::node_type(nid);
    if (type != 0x04 && !is_table(type)) continue;
    if (++reads > velmor::fuzz::kMaxNodes) break;
    auto node = db.read_node(entry);
    if (!node) continue;
    if (type == 0x04) {
      // A message's recipient and attachment tables are subnodes.
      for (const auto& [sub_nid, sub] : node->subnodes) {
        if (!is_table(velmor::fuzz::node_type(sub_nid)) || ++reads > velmor::fuzz::kMaxNodes) continue;
        if (auto table = db.read_node(sub)) read_all(db, std::move(*table));
      }
    } else {
      read_all(db, std::move(*node));
    }
  }
  return 0;
}
