// The node database of one PST: its byte source, header and both B-trees as maps, and the reads that the
// lists, tables and messaging layers make through it (nodes, data trees and subnode trees).
//
// Every read goes to the source by position, so one database serves every thread at once; it is immutable
// once built. Blocks are read whole, one positional read each, and parsed from memory.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "file_format/pst/byte_source.hpp"
#include "file_format/pst/reading_head.hpp"
#include "file_format/pst/utf8/ndb/block.hpp"
#include "file_format/pst/utf8/ndb/header.hpp"
#include "file_format/pst/utf8/ndb/ndb_error.hpp"
#include "file_format/pst/utf8/ndb/node.hpp"
#include "file_format/pst/utf8/ndb/page.hpp"

namespace velmor::file_format::pst::utf8::ndb {

// Each B-tree of the file read whole into its map (when two entries carry the same key, the later one in
// B-tree order wins).
NdbResult<NodeBTree> read_node_btree(ReadingHead& reader, const Header& header);
NdbResult<BlockBTree> read_block_btree(ReadingHead& reader, const Header& header);

class NodeDatabase {
 public:
  NodeDatabase(std::shared_ptr<const ByteSource> source, Header header, NodeBTree node_btree, BlockBTree block_btree);
  // The database of the source with this header: both B-trees read whole.
  static NdbResult<NodeDatabase> read(std::shared_ptr<const ByteSource> source, Header header);

  const ByteSource& source() const { return *source_; }
  const std::shared_ptr<const ByteSource>& shared_source() const { return source_; }
  const Header& header() const { return header_; }
  const NodeBTree& node_btree() const { return node_btree_; }
  const BlockBTree& block_btree() const { return block_btree_; }
  HeaderBCryptMethod crypt_method() const { return header_.b_crypt_method; }

  // A reading head of its own over the source, for parsing at arbitrary positions.
  ReadingHead reader() const;

  // The decoded data chunks of the data tree rooted at `bid`, as Block::get_data gives them.
  NdbResult<std::vector<std::vector<std::uint8_t>>> read_data_tree(BlockBid bid) const;
  // The same chunks as stored, not decoded: for data passed on in the file's own encoding.
  NdbResult<std::vector<std::vector<std::uint8_t>>> read_stored_data_tree(BlockBid bid) const;
  // The data tree's first `max_bytes` bytes at most, as Block::get_data_prefix gives them.
  NdbResult<DataTreePrefix> read_data_tree_prefix(BlockBid bid, std::uint64_t max_bytes) const;
  // The subnode map of the subnode tree rooted at `bid`, as Block::get_subnode gives it.
  NdbResult<std::map<NodeId, SubnodeLeafEntry>> read_subnode_tree(BlockBid bid) const;
  // A node through its data tree and subnode tree, as Node::read gives it.
  NdbResult<Node> read_node(const NodeBTreeLeafEntry& entry) const;
  NdbResult<Node> read_node(const SubnodeLeafEntry& entry) const;
  // A node with its data as stored (read_stored_data_tree).
  NdbResult<Node> read_stored_node(const SubnodeLeafEntry& entry) const;
  // A node whose data tree is read no further than `max_data_bytes`; `data_complete` is set false when it
  // held more (the node's data is then only its beginning).
  NdbResult<Node> read_node_prefix(NodeId nid, std::optional<BlockBid> bid_data, std::optional<BlockBid> bid_sub,
                                   std::uint64_t max_data_bytes, bool& data_complete) const;
  // A top-level node by id; nullopt when the node B-tree has no such node.
  std::optional<NdbResult<Node>> read_node(NodeId nid) const;

 private:
  std::shared_ptr<const ByteSource> source_;
  Header header_;
  NodeBTree node_btree_;
  BlockBTree block_btree_;
};

}  // namespace velmor::file_format::pst::utf8::ndb
