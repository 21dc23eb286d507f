#include "file_format/pst/utf8/ndb/node_database.hpp"

#include "file_format/pst/utf8/ndb/block.hpp"
#include "util/try.hpp"

namespace velmor::file_format::pst::utf8::ndb {

NodeDatabase::NodeDatabase(std::shared_ptr<const ByteSource> source, Header header, NodeBTree node_btree,
                           BlockBTree block_btree)
    : source_(std::move(source)),
      header_(std::move(header)),
      node_btree_(std::move(node_btree)),
      block_btree_(std::move(block_btree)) {}

ReadingHead NodeDatabase::reader() const { return ReadingHead::over_source(source_); }

NdbResult<std::vector<std::vector<std::uint8_t>>> NodeDatabase::read_data_tree(BlockBid bid) const {
  return Block::get_data(*source_, bid, block_btree_, header_.b_crypt_method);
}

NdbResult<std::map<NodeId, SubnodeLeafEntry>> NodeDatabase::read_subnode_tree(BlockBid bid) const {
  return Block::get_subnode(*source_, bid, block_btree_);
}

namespace {

NdbResult<Node> read_node_trees(const NodeDatabase& db, NodeId nid, std::optional<BlockBid> bid_data,
                                std::optional<BlockBid> bid_sub) {
  Node node;
  node.nid = nid;
  if (bid_data) {
    VELMOR_TRY(data, db.read_data_tree(*bid_data));
    node.data = std::move(data);
  }
  if (bid_sub) {
    VELMOR_TRY(subnodes, db.read_subnode_tree(*bid_sub));
    node.subnodes = std::move(subnodes);
  }
  return node;
}

}  // namespace

NdbResult<Node> NodeDatabase::read_node(const NodeBTreeLeafEntry& entry) const {
  return read_node_trees(*this, entry.nid, entry.bid_data, entry.bid_sub);
}

NdbResult<Node> NodeDatabase::read_node(const SubnodeLeafEntry& entry) const {
  return read_node_trees(*this, entry.nid, entry.bid_data, entry.bid_sub);
}

std::optional<NdbResult<Node>> NodeDatabase::read_node(NodeId nid) const {
  const auto found = node_btree_.find(nid);
  if (found == node_btree_.end()) return std::nullopt;
  return read_node(found->second);
}

}  // namespace velmor::file_format::pst::utf8::ndb
