// A writer of Unicode PST files for synthetic test data, on top of the compactor's PstMapper: this file
// builds the property and table contexts and the subnode trees of a new mailbox; where blocks and pages go,
// their ids and counts, the B-trees, the allocation maps, the density list and the header are PstMapper's.
// Only the B-trees' leaf entries and the table being built stay in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "file_format/pst/utf8/ltp/heap_on_node.hpp"
#include "file_format/pst/utf8/ndb/block.hpp"
#include "file_format/pst/utf8/ndb/header.hpp"
#include "file_format/pst/utf8/ndb/node.hpp"
#include "file_format/pst/utf8/ndb/page.hpp"
#include "file_format/pst/utf8/pst_mapper/pst_mapper.hpp"
#include "util/try.hpp"

namespace velmor::bench {

template <class T>
using MakeResult = std::expected<T, std::string>;

namespace ndb = file_format::pst::utf8::ndb;
namespace ltp = file_format::pst::utf8::ltp;
namespace pst_mapper = file_format::pst::utf8::pst_mapper;

using Bytes = std::vector<std::uint8_t>;

// The largest heap allocation [MS-PST] admits; longer values go to a subnode.
inline constexpr std::size_t kMaxHeapItem = 3580;
// Payload bytes of one data block.
inline constexpr std::size_t kDataBlockPayload = 8176;

class PstFileWriter {
 public:
  // Creates (or truncates) the file; nothing of an existing file is read.
  static MakeResult<PstFileWriter> create(const std::filesystem::path& path);

  // Stores plain bytes as a data tree (blocks of 8176 bytes, the last one shorter; an XBLOCK or XXBLOCK
  // above them when there is more than one). Empty bytes have no tree: nullopt.
  MakeResult<std::optional<ndb::BlockBid>> write_bytes(const Bytes& bytes);
  // Stores a node's data chunks (each at most 8176 bytes, e.g. heap-on-node blocks) as one data tree; the
  // chunks of a row matrix are padded to full blocks, all but the last.
  MakeResult<std::optional<ndb::BlockBid>> write_chunks(
      const std::vector<Bytes>& chunks, pst_mapper::ChunkLayout layout = pst_mapper::ChunkLayout::AsGiven);
  // Stores the subnode tree of these entries (SLBLOCKs, and an SIBLOCK above them when needed).
  MakeResult<std::optional<ndb::BlockBid>> write_subnodes(std::vector<ndb::SubnodeLeafEntry> entries);
  // Records a top-level node; its blocks gain the reference of the node B-tree entry.
  MakeResult<void> add_node(const ndb::NodeBTreeLeafEntry& entry);

  // Writes both B-trees, the allocation maps, the density list and the header; the file is complete and
  // closed afterwards. rgnid gives the header's next node index per node type.
  MakeResult<void> finish(const std::array<std::uint32_t, 32>& rgnid);

  std::size_t block_count() const { return mapper_->block_btree_entries().size(); }
  std::size_t node_count() const { return mapper_->node_btree_entries().size(); }

 private:
  explicit PstFileWriter(pst_mapper::PstMapper mapper) : mapper_(std::move(mapper)) {}

  // The layout, placement, ids, reference counts, B-trees, maps and header are the compactor's writer's.
  std::optional<pst_mapper::PstMapper> mapper_;
};

// One property of a property context: wPropId, wPropType and the value's bytes as stored (4 bytes for
// 32-bit integers and booleans; little-endian numbers, UTF-16LE strings, raw binary otherwise).
struct Property {
  std::uint16_t id = 0;
  std::uint16_t type = 0;
  Bytes value;
  // A value longer than the heap limit whose data tree is already written (shared by several nodes);
  // `value` is then ignored.
  std::optional<ndb::BlockBid> stored_tree;
};

inline constexpr std::uint16_t kPtypInteger32 = 0x0003;
inline constexpr std::uint16_t kPtypBoolean = 0x000B;
inline constexpr std::uint16_t kPtypInteger64 = 0x0014;
inline constexpr std::uint16_t kPtypString = 0x001F;
inline constexpr std::uint16_t kPtypTime = 0x0040;
inline constexpr std::uint16_t kPtypBinary = 0x0102;

// Little-endian numbers, and UTF-8 text (taken as valid) in UTF-16LE, as property values store them.
Bytes le32(std::uint32_t v);
Bytes le64(std::uint64_t v);
Bytes utf16le(std::string_view utf8);

// Hands out the node ids of value subnodes (node type 0x1F) inside one node's subnode tree.
struct SubnodeIds {
  std::uint32_t next_index = 1;
  ndb::NodeId next() { return ndb::NodeId{(next_index++ << 5) | 0x1F}; }
};

// A node built for writing: its data chunks (heap blocks) and the subnodes its values live in.
struct BuiltNode {
  std::vector<Bytes> chunks;
  std::vector<ndb::SubnodeLeafEntry> subnodes;
};

// A property context: one BTH leaf of records on the heap, values over the heap limit in subnodes (whose
// data trees are written at once). Values are sorted by property id; an empty variable-size value is left
// out.
MakeResult<BuiltNode> build_property_context(PstFileWriter& writer, std::vector<Property> properties,
                                             SubnodeIds& subnode_ids);

// A table context column: the property tag's id and type. 0x67F2 (row id) must come first.
struct Column {
  std::uint16_t id = 0;
  std::uint16_t type = 0;
};
// One cell per column, in column order; an empty value leaves the cell absent (its existence bit clear).
struct Row {
  std::uint32_t row_id = 0;
  std::vector<Bytes> cells;
};

// A table context: TCINFO, the row index as a B-tree-on-heap, variable-size cells on the heap (equal values
// share one heap item), the row matrix on the heap when small, else in a subnode.
// Rows are asked for one at a time (row_at(0) to row_at(row_count - 1)), so that a table of a million rows
// is never held twice.
using RowSource = std::function<Row(std::size_t)>;
MakeResult<BuiltNode> build_table_context(PstFileWriter& writer, const std::vector<Column>& columns,
                                          std::size_t row_count, const RowSource& row_at, SubnodeIds& subnode_ids);
MakeResult<BuiltNode> build_table_context(PstFileWriter& writer, const std::vector<Column>& columns,
                                          const std::vector<Row>& rows, SubnodeIds& subnode_ids);

// Writes a built node's subnode tree and data tree; returns (bidData, bidSub).
MakeResult<std::pair<std::optional<ndb::BlockBid>, std::optional<ndb::BlockBid>>> write_built_node(
    PstFileWriter& writer, BuiltNode node, std::vector<ndb::SubnodeLeafEntry> more_subnodes = {});

}  // namespace velmor::bench
