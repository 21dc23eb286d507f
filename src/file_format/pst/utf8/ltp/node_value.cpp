/*
 * Turns a 32-bit HNID into bytes. resolve_heap_or_node_id decodes the id and either copies an item
 * out of the heap or goes through subnode_chunks, which finds the subnode's data block id and
 * hands it to the caller's reader. data_trees makes such a reader from a node database.
 */
#include "file_format/pst/utf8/ltp/node_value.hpp"

#include "file_format/pst/utf8/ltp/heap_or_node_id.hpp"
#include "file_format/pst/utf8/ndb/block.hpp"
#include "util/try.hpp"

namespace velmor::file_format::pst::utf8::ltp {

DataTreeReader data_trees(const ndb::NodeDatabase& db) {
  return [&db](ndb::BlockBid bid) { return db.read_data_tree(bid); };
}

LtpResult<DataChunks> subnode_chunks(const SubnodeMap& subnodes, ndb::NodeId nid, const DataTreeReader& data) {
  const auto it = subnodes.find(nid);
  if (it == subnodes.end()) return std::unexpected(LtpError::Kind::DanglingSubnodeId);
  if (!it->second.bid_data) return std::unexpected(LtpError::Kind::DataBlockIdIsZero);
  // An empty std::function would throw when called, so a missing reader is reported as a dangling
  // block id.
  if (!data) return std::unexpected(LtpError(ndb::NdbError::dangling_block_id(*it->second.bid_data)));
  auto chunks = data(*it->second.bid_data);
  if (!chunks) return std::unexpected(LtpError(std::move(chunks.error())));
  return std::move(*chunks);
}

LtpResult<std::vector<std::uint8_t>> resolve_heap_or_node_id(std::uint32_t hnid, const HeapOnNode& heap,
                                                             const SubnodeMap& subnodes,
                                                             const DataTreeReader& data) {
  VELMOR_TRY(id, HeapOrNodeId::from_u32(hnid));
  if (!id) return std::vector<std::uint8_t>{};
  if (const auto* nid = id->node_id()) {
    VELMOR_TRY(chunks, subnode_chunks(subnodes, *nid, data));
    // A single chunk is moved out whole; several are joined in order, e.g. chunks of 3 and 5 bytes
    // give 8, and no chunks give an empty result.
    if (chunks.size() == 1) return std::move(chunks.front());
    std::size_t total = 0;
    for (const auto& chunk : chunks) total += chunk.size();
    std::vector<std::uint8_t> joined;
    joined.reserve(total);
    for (const auto& chunk : chunks) joined.insert(joined.end(), chunk.begin(), chunk.end());
    return joined;
  }
  VELMOR_TRY(bytes, heap.get_item(*id->heap_id()));
  // The copy keeps the result valid after the heap changes.
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace velmor::file_format::pst::utf8::ltp
