// Values that a property or table context stores through an HNID: a heap item of the context's own heap, or
// the data tree of one of the node's subnodes.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <vector>

#include "file_format/pst/utf8/ltp/heap_on_node.hpp"
#include "file_format/pst/utf8/ndb/header.hpp"
#include "file_format/pst/utf8/ndb/ndb_error.hpp"
#include "file_format/pst/utf8/ndb/node.hpp"
#include "file_format/pst/utf8/ndb/node_database.hpp"
#include "file_format/pst/utf8/ndb/page.hpp"

namespace velmor::file_format::pst::utf8::ltp {

using SubnodeMap = std::map<ndb::NodeId, ndb::SubnodeLeafEntry>;
using DataChunks = std::vector<std::vector<std::uint8_t>>;

// Reads the data tree that starts at a block id: its decoded chunks, one per data block, in order. Over a
// PST this is its node database's data-tree read.
using DataTreeReader = std::function<std::expected<DataChunks, ndb::NdbError>(ndb::BlockBid)>;

// Data trees of a node database (kept by reference: it must outlive the result).
DataTreeReader data_trees(const ndb::NodeDatabase& db);

// The data chunks of a subnode: `danglingSubnodeId` when it is not in the map, `dataBlockIdIsZero` when it
// has no data tree, `ndb` when the data tree cannot be read.
LtpResult<DataChunks> subnode_chunks(const SubnodeMap& subnodes, ndb::NodeId nid, const DataTreeReader& data);

// The bytes that a 4-byte HNID value names: empty for 0, a copy of a heap item, or a subnode's data joined.
LtpResult<std::vector<std::uint8_t>> resolve_heap_or_node_id(std::uint32_t hnid, const HeapOnNode& heap,
                                                             const SubnodeMap& subnodes,
                                                             const DataTreeReader& data);

}  // namespace velmor::file_format::pst::utf8::ltp
