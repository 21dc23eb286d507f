// A node read through its data tree and subnode tree: its decoded data chunks and its subnode map.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "file_format/pst/reading_head.hpp"
#include "file_format/pst/utf8/ndb/block_id.hpp"
#include "file_format/pst/utf8/ndb/header.hpp"
#include "file_format/pst/utf8/ndb/ndb_error.hpp"
#include "file_format/pst/utf8/ndb/node_id.hpp"
#include "file_format/pst/utf8/ndb/page.hpp"

namespace velmor::file_format::pst::utf8::ndb {

// SLENTRY: a subnode, with its own data tree and subnode tree (absent when stored as 0).
struct SubnodeLeafEntry {
  NodeId nid;
  std::optional<BlockBid> bid_data;
  std::optional<BlockBid> bid_sub;
  bool operator==(const SubnodeLeafEntry&) const = default;
};

// SIENTRY: a reference to an SLBLOCK (or a further SIBLOCK) of a subnode tree.
struct SubnodeIntermediateEntry {
  NodeId nid;
  BlockBid bid;
  bool operator==(const SubnodeIntermediateEntry&) const = default;
};

struct Node {
  // One chunk per data block, in data-tree order, decoded; empty when the node has no data tree.
  std::vector<std::vector<std::uint8_t>> data;
  // Subnodes by node id (ascending); empty when the node has no subnode tree.
  std::map<NodeId, SubnodeLeafEntry> subnodes;
  NodeId nid;

  // Reads a node through its data tree (bid_data) and subnode tree (bid_sub) with the PST's block map and
  // crypt method; a node without a tree touches no block for it. The first error of either walk is the
  // result. For a top-level node the entry is its node B-tree entry (nid_parent is not used), for a subnode
  // its subnode entry.
  static NdbResult<Node> read(ReadingHead& reader, const NodeBTreeLeafEntry& entry, const BlockBTree& block_map,
                              HeaderBCryptMethod crypt_method);
  static NdbResult<Node> read(ReadingHead& reader, const SubnodeLeafEntry& entry, const BlockBTree& block_map,
                              HeaderBCryptMethod crypt_method);

  bool operator==(const Node&) const = default;
};

}  // namespace velmor::file_format::pst::utf8::ndb
