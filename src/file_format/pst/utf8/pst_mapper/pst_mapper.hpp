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
#include "file_format/pst/utf8/pst_mapper/pst_mapper_error.hpp"

namespace velmor::file_format::pst::utf8::pst_mapper {

template <class T>
using PstMapperResult = std::expected<T, PstMapperError>;

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint64_t kDensityListOffset = 0x4200;
inline constexpr std::uint64_t kFirstSpanOffset = 0x4400;
inline constexpr std::uint64_t kSpanSize = 0x3E000;
inline constexpr std::uint64_t kSlotSize = 64;
inline constexpr std::uint64_t kSlotsPerSpan = kSpanSize / kSlotSize;  // 3968
inline constexpr std::uint64_t kPageSlots = ndb::kPageSize / kSlotSize;  // 8
// The largest data block, and the most ids one XBLOCK or XXBLOCK lists (both fill cb to 8176).
inline constexpr std::size_t kMaxDataBlockSize = 8176;
inline constexpr std::size_t kMaxXBlockEntries = 1021;
// Entries per B-tree page: 488 / cbEnt.
inline constexpr std::size_t kNodeLeafEntries = 15;
inline constexpr std::size_t kBlockLeafEntries = 20;
inline constexpr std::size_t kIntermediateEntries = 20;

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

// One 0x3E000-byte allocation span. Its used slots are one run from its start: `next_free_offset` +
// 64 × `free_slots` is always the span's end.
struct AllocationSpan {
  std::uint64_t amap_offset = 0;
  std::uint64_t free_slots = 0;
  std::uint64_t next_free_offset = 0;
  bool operator==(const AllocationSpan&) const = default;
};

// Span n as it is opened: its AMap page and its PMap, FMap and FPMap pages counted as used, and the map
// pages (other than the AMap, which is made at the end) to write.
struct AllocationSpanLayout {
  AllocationSpan span;
  std::vector<ndb::Page> map_pages;
};
AllocationSpanLayout allocation_span_layout(std::uint64_t n);

// 64-byte slots taken by a block of cb payload bytes with its padding and 16-byte trailer.
constexpr std::uint64_t block_slots(std::size_t cb) { return (cb + ndb::kBlockTrailerSize + kSlotSize - 1) / kSlotSize; }

// First fit over the spans' free slots in O(log spans): a max tree of the free slot counts, where the
// first span with room is found by walking down from the root, always into the leftmost child with room.
class FirstFitSpans {
 public:
  // The index of the first span with at least `slots` free slots.
  std::optional<std::size_t> first_with(std::uint64_t slots) const;
  void push_back(std::uint64_t free_slots);
  void set(std::size_t index, std::uint64_t free_slots);
  std::size_t size() const { return count_; }

 private:
  std::size_t capacity_ = 0;  // leaves, a power of two
  std::size_t count_ = 0;
  std::vector<std::uint64_t> tree_;  // node i has children 2i and 2i + 1; leaves from capacity_ on
};

// The destination file behind one write buffer. Bytes written right after the previous ones join the
// buffer; a write elsewhere first sends the buffer out. Writes go to their absolute offsets (pwrite), so
// there is no file position to move. Dropping the writer sends out what it still holds, ignoring a failure
// then, and closes the file.
class PstFileWriter {
 public:
  static constexpr std::size_t kBufferSize = std::size_t{1} << 20;

  // Creates the file; it must not exist yet (an existing file is left untouched, kind AlreadyExists).
  static PstMapperResult<PstFileWriter> create_new(const std::filesystem::path& path);
  // Creates the file or empties an existing one.
  static PstMapperResult<PstFileWriter> create_or_truncate(const std::filesystem::path& path);

  PstFileWriter(PstFileWriter&& other) noexcept;
  PstFileWriter& operator=(PstFileWriter&& other) noexcept;
  PstFileWriter(const PstFileWriter&) = delete;
  PstFileWriter& operator=(const PstFileWriter&) = delete;
  ~PstFileWriter();

  PstMapperResult<void> write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  PstMapperResult<void> flush();
  // How often the buffer was sent out because a write did not follow the previous one.
  std::uint64_t repositionings() const { return repositionings_; }

 private:
  explicit PstFileWriter(int fd);
  PstMapperResult<void> send(const std::uint8_t* data, std::size_t size, std::uint64_t offset);

  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t buffer_offset_ = 0;  // the file offset of buffer_[0]
  std::uint64_t repositionings_ = 0;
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
  using Digest = std::array<std::uint8_t, 32>;
  struct DigestHash {
    std::size_t operator()(const Digest& d) const noexcept;
  };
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
