/*
 * Builds a node from a node or subnode entry. Both overloads pass the same three values of their
 * entry to one helper, which walks the data tree first and the subnode tree second with the same
 * reader. An error in the data tree therefore ends the read before the subnode tree is touched,
 * and no partial node is returned.
 */
#include "file_format/pst/utf8/ndb/node.hpp"

#include "file_format/pst/utf8/ndb/block.hpp"
#include "util/try.hpp"

namespace velmor::file_format::pst::utf8::ndb {

namespace {

NdbResult<Node> read_node(ReadingHead& reader, NodeId nid, std::optional<BlockBid> bid_data,
                          std::optional<BlockBid> bid_sub, const BlockBTree& block_map,
                          HeaderBCryptMethod crypt_method) {
  Node node;
  node.nid = nid;
  if (bid_data) {
    VELMOR_TRY(data, Block::get_data(reader, *bid_data, block_map, crypt_method));
    node.data = std::move(data);
  }
  if (bid_sub) {
    // Only the entries are gathered here; a subnode's own data needs another Node::read with its
    // entry.
    VELMOR_TRY(subnodes, Block::get_subnode(reader, *bid_sub, block_map));
    node.subnodes = std::move(subnodes);
  }
  return node;
}

}  // namespace

NdbResult<Node> Node::read(ReadingHead& reader, const NodeBTreeLeafEntry& entry, const BlockBTree& block_map,
                           HeaderBCryptMethod crypt_method) {
  return read_node(reader, entry.nid, entry.bid_data, entry.bid_sub, block_map, crypt_method);
}

NdbResult<Node> Node::read(ReadingHead& reader, const SubnodeLeafEntry& entry, const BlockBTree& block_map,
                           HeaderBCryptMethod crypt_method) {
  return read_node(reader, entry.nid, entry.bid_data, entry.bid_sub, block_map, crypt_method);
}

}  // namespace velmor::file_format::pst::utf8::ndb
