/*
 * Loads the two B-trees of a PST into maps and uses them to read nodes and block trees on demand.
 * A node id leads to an entry holding the block ids of its data and subnode trees, and the block
 * map leads from those ids to the blocks in the shared source. The node reads meet in one helper,
 * which picks the cheapest fitting walk. Node contents are not cached, so reading a node twice
 * walks its trees twice.
 */
#include "file_format/pst/utf8/ndb/node_database.hpp"

#include "file_format/pst/utf8/ndb/block.hpp"
#include "util/try.hpp"

namespace velmor::file_format::pst::utf8::ndb {

// Takes over finished parts and reads nothing. The header and both maps must describe this same
// source, since later reads use their offsets and crypt method on it.
NodeDatabase::NodeDatabase(std::shared_ptr<const ByteSource> source, Header header, NodeBTree node_btree,
                           BlockBTree block_btree)
    : source_(std::move(source)),
      header_(std::move(header)),
      node_btree_(std::move(node_btree)),
      block_btree_(std::move(block_btree)) {}

// Each leaf page's entries go straight into the map as the walk meets them, with no list of every entry
// first: a later entry with the same key still wins.
NdbResult<NodeBTree> read_node_btree(ReadingHead& reader, const Header& header) {
  NodeBTree map;
  const LeafSink<NodeBTreeLeafEntry> sink = [&map](std::span<const NodeBTreeLeafEntry> entries) {
    for (const auto& entry : entries) map.insert_or_assign(entry.nid, entry);
  };
  // The sink refers to the local map and is used only during this call. If the walk fails midway,
  // the entries gathered so far are dropped and only the error is returned.
  VELMOR_TRY_VOID(Page::depth_first_search(reader, header.root.bref_nbt.ib, sink));
  return map;
}

NdbResult<BlockBTree> read_block_btree(ReadingHead& reader, const Header& header) {
  BlockBTree map;
  const LeafSink<BlockBTreeLeafEntry> sink = [&map](std::span<const BlockBTreeLeafEntry> entries) {
    // The key is the block id from the entry's reference, the same id by which data and subnode
    // trees name their blocks.
    for (const auto& entry : entries) map.insert_or_assign(entry.bref.bid, entry);
  };
  VELMOR_TRY_VOID(Page::depth_first_search(reader, header.root.bref_bbt.ib, sink));
  return map;
}

namespace {

// One tree after the other, each listed first and its map made at the list's size: a map grown during the
// walk holds its old and new tables at once at each doubling, more than the list costs when nothing else is
// read at the same time.
template <class Map, class Entry, class Key>
Map map_of(const std::vector<Entry>& entries, Key key) {
  Map map;
  map.reserve(entries.size());
  for (const auto& entry : entries) map.insert_or_assign(key(entry), entry);
  return map;
}

}  // namespace

NdbResult<NodeDatabase> NodeDatabase::read(std::shared_ptr<const ByteSource> source, Header header) {
  auto reader = ReadingHead::over_source(source);
  // The larger tree first: its entry list is gone before the other one is read.
  VELMOR_TRY(block_entries, Page::block_btree(reader, header));
  auto block_btree =
      map_of<BlockBTree>(block_entries, [](const BlockBTreeLeafEntry& entry) { return entry.bref.bid; });
  block_entries = {};
  VELMOR_TRY(node_entries, Page::node_btree(reader, header));
  auto node_btree = map_of<NodeBTree>(node_entries, [](const NodeBTreeLeafEntry& entry) { return entry.nid; });
  node_entries = {};
  // The source is given up only here, because the reader above had to be made from it first.
  return NodeDatabase(std::move(source), std::move(header), std::move(node_btree), std::move(block_btree));
}

ReadingHead NodeDatabase::reader() const { return ReadingHead::over_source(source_); }

NdbResult<std::vector<std::vector<std::uint8_t>>> NodeDatabase::read_data_tree(BlockBid bid) const {
  return Block::get_data(*source_, bid, block_btree_, header_.b_crypt_method);
}

NdbResult<std::vector<std::vector<std::uint8_t>>> NodeDatabase::read_stored_data_tree(BlockBid bid) const {
  // A default method has the tag None, so the chunks come back as stored even when the header says
  // Permute.
  return Block::get_data(*source_, bid, block_btree_, HeaderBCryptMethod{});
}

NdbResult<DataTreePrefix> NodeDatabase::read_data_tree_prefix(BlockBid bid, std::uint64_t max_bytes) const {
  return Block::get_data_prefix(*source_, bid, block_btree_, header_.b_crypt_method, max_bytes);
}

NdbResult<std::map<NodeId, SubnodeLeafEntry>> NodeDatabase::read_subnode_tree(BlockBid bid) const {
  return Block::get_subnode(*source_, bid, block_btree_);
}

namespace {

// Chooses between the combined walk, a limited data read and separate full walks. The stored flag
// and a byte limit are not meant to be combined, since the limited read decodes; the callers below
// set at most one of them.
NdbResult<Node> read_node_trees(const NodeDatabase& db, NodeId nid, std::optional<BlockBid> bid_data,
                                std::optional<BlockBid> bid_sub, bool stored = false,
                                std::uint64_t max_data_bytes = UINT64_MAX, bool* data_complete = nullptr) {
  Node node;
  node.nid = nid;
  // The combined walk decodes with the database's crypt method, so a stored read must take the
  // separate walks below.
  if (bid_data && bid_sub && !stored) {
    VELMOR_TRY_VOID(Block::get_node_trees(db.source(), *bid_data, *bid_sub, db.block_btree(), db.crypt_method(),
                                          node.data, node.subnodes, max_data_bytes, data_complete));
    return node;
  }
  // UINT64_MAX stands for no limit. With a limit of 100 on a tree of 250 bytes, the chunks hold
  // 100 bytes in all and the flag becomes false.
  if (bid_data && max_data_bytes != UINT64_MAX) {
    VELMOR_TRY(prefix, db.read_data_tree_prefix(*bid_data, max_data_bytes));
    node.data = std::move(prefix.chunks);
    if (data_complete != nullptr) *data_complete = prefix.complete;
  } else if (bid_data) {
    VELMOR_TRY(data, stored ? db.read_stored_data_tree(*bid_data) : db.read_data_tree(*bid_data));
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

NdbResult<Node> NodeDatabase::read_stored_node(const SubnodeLeafEntry& entry) const {
  // Only the data chunks stay encoded; the subnode map is read as for any other node.
  return read_node_trees(*this, entry.nid, entry.bid_data, entry.bid_sub, true);
}

NdbResult<Node> NodeDatabase::read_node_prefix(NodeId nid, std::optional<BlockBid> bid_data,
                                               std::optional<BlockBid> bid_sub, std::uint64_t max_data_bytes,
                                               bool& data_complete) const {
  // Set beforehand because the helper leaves the flag alone when there is no data tree, or when
  // there is neither a limit nor a subnode tree. After an error the flag has no meaning.
  data_complete = true;
  return read_node_trees(*this, nid, bid_data, bid_sub, false, max_data_bytes, &data_complete);
}

std::optional<NdbResult<Node>> NodeDatabase::read_node(NodeId nid) const {
  const auto found = node_btree_.find(nid);
  // An unknown id gives an empty optional without reading a block, while a known node that cannot
  // be read gives an optional holding the error. Callers have to test both levels.
  if (found == node_btree_.end()) return std::nullopt;
  return read_node(found->second);
}

}  // namespace velmor::file_format::pst::utf8::ndb
