// A streaming writer of Unicode PST files for synthetic test data: blocks go out in file order through one
// buffered stream, allocation spans are laid out one after another, and only the B-tree entries stay in
// memory. The B-tree pages, the allocation maps, the density list and the header are written by finish().
//
// Layout: header at 0, density list at 0x4200, spans of 0x3E000 bytes from 0x4400, each starting with its
// AMap page (a PMap page after it every 8 spans, FMap and FPMap pages where [MS-PST] puts them), blocks
// packed in 64-byte slots, a span never shared between blocks and B-tree pages.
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
#include "util/try.hpp"

namespace velmor::bench {

template <class T>
using MakeResult = std::expected<T, std::string>;

namespace ndb = file_format::pst::utf8::ndb;
namespace ltp = file_format::pst::utf8::ltp;

using Bytes = std::vector<std::uint8_t>;

// The largest heap allocation [MS-PST] admits; longer values go to a subnode.
inline constexpr std::size_t kMaxHeapItem = 3580;
// Payload bytes of one data block.
inline constexpr std::size_t kDataBlockPayload = 8176;

class PstFileWriter {
 public:
  // Creates (or truncates) the file; nothing of an existing file is read.
  static MakeResult<PstFileWriter> create(const std::filesystem::path& path);
  PstFileWriter(PstFileWriter&& other) noexcept;
  PstFileWriter& operator=(PstFileWriter&&) = delete;
  PstFileWriter(const PstFileWriter&) = delete;
  ~PstFileWriter();

  // Stores plain bytes as a data tree (blocks of 8176 bytes, the last one shorter; an XBLOCK or XXBLOCK
  // above them when there is more than one). Empty bytes have no tree: nullopt.
  MakeResult<std::optional<ndb::BlockBid>> write_bytes(const Bytes& bytes);
  // Stores a node's data chunks (each at most 8176 bytes, e.g. heap-on-node blocks) as one data tree.
  MakeResult<std::optional<ndb::BlockBid>> write_chunks(const std::vector<Bytes>& chunks);
  // Stores the subnode tree of these entries (SLBLOCKs, and an SIBLOCK above them when needed).
  MakeResult<std::optional<ndb::BlockBid>> write_subnodes(std::vector<ndb::SubnodeLeafEntry> entries);
  // Counts one more reference to a block already written (a data tree shared by several nodes).
  void add_reference(ndb::BlockBid bid);
  // Records a top-level node; its blocks gain the reference of the node B-tree entry.
  void add_node(const ndb::NodeBTreeLeafEntry& entry);

  // Writes both B-trees, the allocation maps, the density list and the header; the file is complete and
  // closed afterwards. rgnid gives the header's next node index per node type.
  MakeResult<void> finish(const std::array<std::uint32_t, 32>& rgnid);

  std::uint64_t bytes_written() const { return position_; }
  std::size_t block_count() const { return blocks_.size(); }
  std::size_t node_count() const { return nodes_.size(); }

 private:
  struct Span {
    std::uint64_t amap_offset = 0;
    std::uint32_t free_slots = 0;
  };

  explicit PstFileWriter(std::FILE* file) : file_(file) {}
  MakeResult<void> put(const Bytes& bytes);
  MakeResult<void> put_zeros(std::uint64_t count);
  MakeResult<void> open_span();
  MakeResult<void> close_span();
  // The offset of `slots` free 64-byte slots in the current span, opening a new span when it is full.
  MakeResult<std::uint64_t> take_slots(std::uint32_t slots);
  MakeResult<ndb::BlockBid> write_block(ndb::BlockPayload payload);
  MakeResult<ndb::Bref<ndb::PageBid>> write_page(ndb::Page::Variant page_without_place);
  MakeResult<ndb::Bref<ndb::PageBid>> write_block_btree();
  MakeResult<ndb::Bref<ndb::PageBid>> write_node_btree();
  MakeResult<void> patch(std::uint64_t offset, const Bytes& bytes);

  std::FILE* file_ = nullptr;
  std::vector<char> buffer_;
  std::uint64_t position_ = 0;
  std::vector<Span> spans_;
  std::vector<ndb::BlockBTreeLeafEntry> blocks_;  // in id order: block n has id 4 * (n + 1) (+2 if internal)
  std::vector<ndb::NodeBTreeLeafEntry> nodes_;
  std::uint64_t next_block_ = 4;
  std::uint64_t next_page_ = 1;
  std::uint32_t unique_ = 1;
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
