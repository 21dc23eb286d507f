// The writer of a new Unicode PST file: allocation spans and their map pages, block placement with data
// deduplication, the two B-trees, the density list and the header.
//
// Layout of the written file: the 564-byte header at 0, zeros up to 0x4200, the density list page at
// 0x4200, then allocation spans of 0x3E000 bytes from 0x4400. Every span starts with its AMap page; a PMap
// page follows in every eighth span and FMap and FPMap pages where [MS-PST] puts them; blocks and pages are
// packed upward from there in 64-byte slots, and the rest of the span is zero. The file ends exactly at the
// end of its last span. Every data block is stored with the permute encoding.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "file_format/pst/byte_source.hpp"
#include "file_format/pst/utf8/ndb/block.hpp"
#include "file_format/pst/utf8/ndb/header.hpp"
#include "file_format/pst/utf8/ndb/node_database.hpp"
#include "file_format/pst/utf8/ndb/page.hpp"
#include "file_format/pst/utf8/pst_mapper/allocation_spans.hpp"
#include "file_format/pst/utf8/pst_mapper/pst_file_writer.hpp"
#include "file_format/pst/utf8/pst_mapper/pst_mapper_error.hpp"

namespace velmor::file_format::pst::utf8::pst_mapper {

using Bytes = std::vector<std::uint8_t>;

// The largest data block, and the most ids one XBLOCK or XXBLOCK lists (both fill cb to 8176).
inline constexpr std::size_t kMaxDataBlockSize = 8176;
inline constexpr std::size_t kMaxXBlockEntries = 1021;
// Entries per B-tree page: 488 / cbEnt.
inline constexpr std::size_t kNodeLeafEntries = 15;
inline constexpr std::size_t kBlockLeafEntries = 20;
inline constexpr std::size_t kIntermediateEntries = 20;
// The largest reference count a block's 16-bit cRef holds.
inline constexpr std::uint16_t kMaxReferenceCount = 0xFFFF;

// Block and page ids. Block id 0 means "no block", so a copy's block ids start at the source header's
// bidNextB with its two low bits cleared, but never below 4; page ids at its bidNextP, never below 1. Every
// id written, and the next ids the written header keeps, stay at or below kLastId: a copy that would need
// more ids is refused (BlockOrPageIdsRunOut), never wrapped round to small ids.
inline constexpr std::uint64_t kLastId = ~std::uint64_t{3};  // 2^64 - 4
constexpr std::uint64_t first_block_id(const ndb::Header& header) {
  return std::max(header.bid_next_b.value & ~std::uint64_t{3}, std::uint64_t{4});
}
constexpr std::uint64_t first_page_id(const ndb::Header& header) {
  return std::max(header.bid_next_p.value, std::uint64_t{1});
}
// Whether ids for `blocks` blocks and `pages` pages fit from where `header` starts them.
bool ids_fit(const ndb::Header& header, std::uint64_t blocks, std::uint64_t pages);

// What the node copy may spend, from the source's size S in bytes. A sound file's copy reads each of its
// data trees about once (a contents table with red rows and a row matrix kept in a subnode twice) and copies
// each node and subnode entry it holds once, as a tree named again is shared, not copied again; the budget
// leaves that several times over. Bytes read: 4 S + 64 MiB, each data chunk counted kBytesPerChunk bytes
// more than it holds (the least a block takes in a file). Node and subnode copies: S / 16 + 4096 (a node
// B-tree entry takes 32 bytes of a source, a subnode entry 24). A copy past either is refused with
// CopyBudgetExceeded.
struct CopyBudget {
  static constexpr std::uint64_t kBytesPerChunk = 64;
  std::uint64_t bytes_read = 0;
  std::uint64_t copies = 0;
  static constexpr CopyBudget for_source_size(std::uint64_t size) {
    constexpr std::uint64_t kMost = ~std::uint64_t{0};
    constexpr std::uint64_t kFloor = std::uint64_t{64} << 20;
    const std::uint64_t reads = size > (kMost - kFloor) / 4 ? kMost : 4 * size + kFloor;
    return CopyBudget{reads, size / 16 + 4096};
  }
};

// The writer's progress interface, called by the node copy. It also hears, as one line of text ("Failed
// PropertyContext " or "Failed TableContext " and the node id's debug text), each context that does not parse
// and is copied as read; the writer itself prints nothing.
class PstMapperLoader {
 public:
  virtual ~PstMapperLoader() = default;
  virtual void set_root_nodes_count(std::size_t count) = 0;
  virtual void one_root_node_is_processed() = 0;
  virtual void context_copied_as_read(std::string_view line) = 0;
};

// How a node's data chunks are cut into data blocks.
enum class ChunkLayout : std::uint8_t {
  // A byte stream (heap blocks, attachment data, a long value): every chunk is stored with its own length,
  // so the stream reads back exactly as given.
  AsGiven,
  // The row matrix of a table context: rows never cross blocks and readers find row n at a fixed place, so
  // every chunk but the last is padded with zeros to a full 8176-byte block.
  FullBlocksButTheLast,
};

class PstMapper {
 public:
  // `header` is the source's header as read; it is edited while writing and written last. Its next block and
  // page ids are raised to the first ones used (first_block_id, first_page_id).
  PstMapper(ndb::Header header, PstFileWriter writer);

  // ---- allocation spans and map pages ----

  // Flushes whatever is pending elsewhere in the file and writes the bytes at their absolute offset; a
  // write that continues the previous one only joins the buffer.
  PstMapperResult<void> write_bytes_at_offset(ndb::ByteIndex offset, std::span<const std::uint8_t> bytes);
  // Writes the page's 512 bytes at its own offset.
  PstMapperResult<void> add_page_to_pst(const ndb::Page& page);
  // Lays out the next span and writes its PMap, FMap and FPMap pages; the caller appends it.
  PstMapperResult<AllocationSpan> new_allocation_span();
  void append_allocation_span(const AllocationSpan& span);
  // The id and offset of a new B-tree page, in the last span (a new one when it has under 8 free slots);
  // BlockOrPageIdsRunOut with no page id left.
  PstMapperResult<std::pair<ndb::PageBid, ndb::ByteIndex>> reserve_allocation_space_for_page();
  // The AMap page of every span, then every span's free tail as zeros.
  PstMapperResult<void> add_allocation_maps_to_pst();
  PstMapperResult<void> add_density_list_page_to_pst();
  // Completes the header (file end, last AMap, free bytes, valid maps, permute encoding), writes it at 0
  // and flushes.
  PstMapperResult<void> add_header_to_pst();

  // ---- blocks ----

  // Places the block by first fit over the spans, gives it the next block id, counts the references it
  // makes, writes it and records its block B-tree entry. With no block id left, BlockOrPageIdsRunOut and
  // nothing changes.
  PstMapperResult<ndb::BlockBid> add_block_to_pst(ndb::BlockPayload payload);
  // One node's data as a data tree; identical data (same chunks, same cut, same layout) is stored once and
  // its root shared, up to the most references a block's count can hold. None for no chunk.
  PstMapperResult<std::optional<ndb::BlockBid>> add_data_blocks_to_pst(const std::vector<Bytes>& chunks,
                                                                      ChunkLayout layout = ChunkLayout::AsGiven);
  // The same for chunks already in the permute encoding, as a permute-encoded source stores them: written as
  // given, so data that passes through unchanged is neither decoded nor encoded again. Identical data shares
  // one tree whichever of the two calls wrote it.
  PstMapperResult<std::optional<ndb::BlockBid>> add_encoded_data_blocks_to_pst(std::vector<Bytes> chunks,
                                                                              ChunkLayout layout = ChunkLayout::AsGiven);
  // The key under which identical data is stored once: SHA-256 over the layout and the encoded chunks, each
  // after its length.
  using DataDigest = std::array<std::uint8_t, 32>;
  // The same, also giving the key the data went under (none for no chunk), so that a caller who meets the
  // same data again can share it by key without reading and hashing it again.
  PstMapperResult<std::optional<ndb::BlockBid>> add_encoded_data_blocks_to_pst(std::vector<Bytes> chunks,
                                                                              ChunkLayout layout,
                                                                              std::optional<DataDigest>& digest);
  // The root of the data stored under `digest`, handed to one more node exactly as
  // add_encoded_data_blocks_to_pst hands it out; none when no data has that key or its root takes no more
  // references, and the data must then be given whole again.
  std::optional<ndb::BlockBid> share_stored_data(const DataDigest& digest);
  // The same without deduplication: always a new tree.
  PstMapperResult<std::optional<ndb::BlockBid>> add_data_tree_to_pst(const std::vector<Bytes>& chunks,
                                                                    ChunkLayout layout = ChunkLayout::AsGiven);
  // Records a top-level node's entry; its data and subnode blocks gain one reference each.
  PstMapperResult<void> register_top_level_node(const ndb::NodeBTreeLeafEntry& entry);

  // ---- node copy ----

  // Copies every node of the source (read through `source`, whose header this writer's was made from) except
  // the messages in `red_node_ids`, and registers the new node B-tree entries. `loader`
  // hears the number of nodes to copy, then each copied node. Nodes go in ascending node id order, each after
  // its children, so the same source gives the same file. Property contexts and table contexts are rebuilt
  // (one that does not parse is copied as read and named to `loader`); the red messages' rows leave
  // the contents and search contents tables, and the folders that held them have their content and unread
  // counts lowered, in their properties and in their parent's hierarchy table. A source in an encoding other
  // than none or permute is refused before anything is read or written.
  PstMapperResult<void> add_top_level_nodes_to_pst(const ndb::NodeDatabase& source,
                                                   const std::unordered_set<ndb::NodeId>& red_node_ids,
                                                   PstMapperLoader& loader);

  // ---- B-trees ----

  // Both trees are built bottom-up from their sorted entries, every page but the last of a level full;
  // their roots go to the header. Call the block B-tree first, after opening a span for the pages.
  PstMapperResult<void> add_block_btree_pages_to_pst();
  PstMapperResult<void> add_node_btree_pages_to_pst();

  // Ends the file once every node is registered: a span of its own for the B-tree pages, both B-trees, the
  // allocation maps, the density list and the header, which flushes the writer.
  PstMapperResult<void> finish_pst();

  // A writer that makes a new store instead of copying one sets the header's next node indexes.
  void set_rgnid(const std::array<std::uint32_t, 32>& rgnid) { header_.rgnid = rgnid; }

  // ---- what the writer holds ----

  const ndb::Header& header() const { return header_; }
  const std::vector<AllocationSpan>& allocation_spans() const { return allocation_spans_; }
  const std::vector<ndb::NodeBTreeLeafEntry>& node_btree_entries() const { return node_btree_entries_; }
  const std::vector<ndb::BlockBTreeLeafEntry>& block_btree_entries() const { return block_btree_entries_; }
  // The reference count of a block written by this writer (1 for itself, 1 per reference); none for
  // another id.
  std::optional<std::uint16_t> block_reference_count(ndb::BlockBid bid) const;
  const PstFileWriter& writer() const { return writer_; }

 private:
  using Digest = DataDigest;
  struct DigestHash {
    std::size_t operator()(const Digest& d) const noexcept;
  };
  static PstMapperResult<DataDigest> digest_of(const std::vector<Bytes>& chunks, ChunkLayout layout);
  struct SharedTree {
    ndb::BlockBid root;
    std::uint32_t handed_out = 0;  // each hand-out becomes one reference to `root`
  };

  // The index of a block written here in block_btree_entries_, or none.
  std::optional<std::size_t> block_index(ndb::BlockBid bid) const;
  PstMapperResult<void> add_reference(ndb::BlockBid bid);
  // add_data_tree_to_pst over encoded chunks, which it moves from.
  PstMapperResult<std::optional<ndb::BlockBid>> add_encoded_data_tree_to_pst(std::vector<Bytes>& chunks,
                                                                            ChunkLayout layout);
  PstMapperResult<ndb::Bref<ndb::PageBid>> reserve_page();
  template <class Leaf, class Intermediate, class Entry, class KeyOf>
  PstMapperResult<ndb::Bref<ndb::PageBid>> write_btree(const std::vector<Entry>& sorted, std::size_t leaf_limit,
                                                       KeyOf key_of);

  ndb::Header header_;
  PstFileWriter writer_;
  std::vector<ndb::NodeBTreeLeafEntry> node_btree_entries_;
  std::vector<ndb::BlockBTreeLeafEntry> block_btree_entries_;
  std::vector<AllocationSpan> allocation_spans_;
  FirstFitSpans first_fit_;
  // Block ids grow by 4 from the first one in writing order, so a block's count sits at its ordinal.
  std::uint64_t first_block_id_ = 0;
  std::vector<std::uint16_t> block_reference_counts_;
  std::unordered_map<Digest, SharedTree, DigestHash> data_block_ids_by_digest_;
  Bytes block_bytes_;  // the block being written, kept to reuse its allocation
};

}  // namespace velmor::file_format::pst::utf8::pst_mapper
