// 512-byte pages: the node and block B-trees, the allocation bookkeeping, and the depth-first walks that
// collect every leaf entry of a B-tree.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "file_format/pst/reading_head.hpp"
#include "file_format/pst/utf8/ndb/block_id.hpp"
#include "file_format/pst/utf8/ndb/header.hpp"
#include "file_format/pst/utf8/ndb/ndb_error.hpp"
#include "file_format/pst/utf8/ndb/node_id.hpp"
#include "util/flat_hash_map.hpp"

namespace velmor::file_format::pst::utf8::ndb {

inline constexpr std::size_t kPageSize = 512;
inline constexpr std::size_t kPageDataSize = 496;
inline constexpr std::size_t kBTreeEntriesSize = 488;
inline constexpr std::size_t kDensityListMaxEntries = 119;
// The 64-byte slots one allocation map page governs.
inline constexpr std::size_t kAllocationMapSlots = 3968;

// A walk refuses to go deeper than this many pages; real B-trees have a handful of levels.
inline constexpr std::size_t kMaxBTreeDepth = 32;

// NBTENTRY, 32 bytes: nid 8 (low 32 bits kept), bidData 8, bidSub 8, nidParent 4, dwPadding 4.
struct NodeBTreeLeafEntry {
  static constexpr std::size_t kSize = 32;
  NodeId nid;
  std::optional<BlockBid> bid_data;
  std::optional<BlockBid> bid_sub;
  std::optional<NodeId> nid_parent;

  static NdbResult<NodeBTreeLeafEntry> read(ReadingHead& reader);
  void write(std::vector<std::uint8_t>& vector) const;
  bool operator==(const NodeBTreeLeafEntry&) const = default;
};

// BBTENTRY, 24 bytes: BREF 16, cb 2, cRef 2, dwPadding 4.
struct BlockBTreeLeafEntry {
  static constexpr std::size_t kSize = 24;
  Bref<BlockBid> bref;
  std::uint16_t cb = 0;
  std::uint16_t c_ref = 0;

  static NdbResult<BlockBTreeLeafEntry> read(ReadingHead& reader);
  void write(std::vector<std::uint8_t>& vector) const;
  bool operator==(const BlockBTreeLeafEntry&) const = default;
};

// BTENTRY of the node B-tree, 24 bytes: btkey 8 (low 32 bits kept), BREF 16.
struct NodeBTreeIntermediateEntry {
  static constexpr std::size_t kSize = 24;
  NodeId btkey;
  Bref<PageBid> bref;

  static NdbResult<NodeBTreeIntermediateEntry> read(ReadingHead& reader);
  void write(std::vector<std::uint8_t>& vector) const;
  bool operator==(const NodeBTreeIntermediateEntry&) const = default;
};

// BTENTRY of the block B-tree, 24 bytes: btkey 8 (bit 0 cleared), BREF 16.
struct BlockBTreeIntermediateEntry {
  static constexpr std::size_t kSize = 24;
  BlockBid btkey;
  Bref<PageBid> bref;

  static NdbResult<BlockBTreeIntermediateEntry> read(ReadingHead& reader);
  void write(std::vector<std::uint8_t>& vector) const;
  bool operator==(const BlockBTreeIntermediateEntry&) const = default;
};

// One density list slot: on disk one u32 = free_slots << 20 | page_number.
struct DensityListEntry {
  std::uint32_t page_number = 0;  // 20 bits
  std::uint16_t free_slots = 0;   // 12 bits
  bool operator==(const DensityListEntry&) const = default;
};

// Takes the entries of one leaf page, as a walk meets the leaves.
template <class LeafEntry>
using LeafSink = std::function<void(std::span<const LeafEntry>)>;

// The in-memory indexes of a PST: every leaf entry of each B-tree by its key.
using NodeBTree = util::FlatHashMap<NodeId, NodeBTreeLeafEntry>;
using BlockBTree = util::FlatHashMap<BlockBid, BlockBTreeLeafEntry>;

struct Page {
  struct NodeBTreeIntermediate {
    std::uint8_t c_level = 1;
    std::uint8_t cb_ent = NodeBTreeIntermediateEntry::kSize;
    PageBid bid;
    ByteIndex ib;
    std::vector<NodeBTreeIntermediateEntry> entries;
    bool operator==(const NodeBTreeIntermediate&) const = default;
  };
  struct NodeBTreeLeaf {
    std::uint8_t cb_ent = NodeBTreeLeafEntry::kSize;
    PageBid bid;
    ByteIndex ib;
    std::vector<NodeBTreeLeafEntry> entries;
    bool operator==(const NodeBTreeLeaf&) const = default;
  };
  struct BlockBTreeIntermediate {
    std::uint8_t c_level = 1;
    std::uint8_t cb_ent = BlockBTreeIntermediateEntry::kSize;
    PageBid bid;
    ByteIndex ib;
    std::vector<BlockBTreeIntermediateEntry> entries;
    bool operator==(const BlockBTreeIntermediate&) const = default;
  };
  struct BlockBTreeLeaf {
    std::uint8_t cb_ent = BlockBTreeLeafEntry::kSize;
    PageBid bid;
    ByteIndex ib;
    std::vector<BlockBTreeLeafEntry> entries;
    bool operator==(const BlockBTreeLeaf&) const = default;
  };
  // The allocation map, page map, free map and free page map carry no bid: their bid is their offset.
  struct AllocationMap {
    ByteIndex ib;
    std::vector<std::uint8_t> data;  // the 496 map bytes
    bool operator==(const AllocationMap&) const = default;
  };
  struct PageMap {
    ByteIndex ib;
    bool operator==(const PageMap&) const = default;
  };
  struct FreeMap {
    ByteIndex ib;
    bool operator==(const FreeMap&) const = default;
  };
  struct FreePageMap {
    ByteIndex ib;
    bool operator==(const FreePageMap&) const = default;
  };
  struct DensityList {
    PageBid bid;
    ByteIndex ib;
    std::vector<DensityListEntry> entries;
    bool operator==(const DensityList&) const = default;
  };

  using Variant = std::variant<NodeBTreeIntermediate, NodeBTreeLeaf, BlockBTreeIntermediate, BlockBTreeLeaf,
                               AllocationMap, PageMap, FreeMap, FreePageMap, DensityList>;
  Variant value;

  // Reads one page; the reader stands at `ib`, which the page records. Only the type bytes and cbEnt are
  // checked: not the CRC, the signature, the trailer bid, cEntMax, the level or the key order.
  static NdbResult<Page> read(ReadingHead& reader, ByteIndex ib);

  // Appends every leaf entry of the tree rooted at `ib` to `out`, depth first, left to right. Pages of
  // either tree are followed; only leaves of the walk's own kind contribute; map and density list pages
  // contribute nothing. A page met twice, a tree deeper than kMaxBTreeDepth, or more pages than the source
  // can hold ends the walk with pageBadCBEntValue.
  static NdbResult<void> depth_first_search(ReadingHead& reader, ByteIndex ib, std::vector<NodeBTreeLeafEntry>& out);
  static NdbResult<void> depth_first_search(ReadingHead& reader, ByteIndex ib,
                                            std::vector<BlockBTreeLeafEntry>& out);
  // The same walks, each leaf page's entries given to `sink` as the walk meets them (on an error, the
  // leaves before it have been given).
  static NdbResult<void> depth_first_search(ReadingHead& reader, ByteIndex ib, const LeafSink<NodeBTreeLeafEntry>& sink);
  static NdbResult<void> depth_first_search(ReadingHead& reader, ByteIndex ib, const LeafSink<BlockBTreeLeafEntry>& sink);

  // The walks from the header's node and block B-tree roots.
  static NdbResult<std::vector<NodeBTreeLeafEntry>> node_btree(ReadingHead& reader, const Header& header);
  static NdbResult<std::vector<BlockBTreeLeafEntry>> block_btree(ReadingHead& reader, const Header& header);

  // An AllocationMap whose first n 64-byte slots are allocated; n above kAllocationMapSlots is an error
  // (pstBuilderBlockIsTooLarge).
  static NdbResult<Page> new_tightly_packed_allocation_map(std::size_t n, ByteIndex ib);

  // Appends the 512 page bytes. The CRC covers the 496 data bytes appended by this call. A B-tree page whose
  // cbEnt is below its entry size gives pageBadCBEntValue; more entries than 488 / cbEnt, or allocation map
  // data longer than 496 bytes, gives pstBuilderBlockIsTooLarge. Nothing is appended on error. A density list
  // keeps its 119 entries with the most free slots, as the format holds no more.
  NdbResult<void> write(std::vector<std::uint8_t>& vector) const;

  ByteIndex ib() const;
  bool operator==(const Page&) const = default;
};

// The [MS-PST] signature of a page or block: x = ib XOR bid; ((x >> 16) XOR x) AND 0xFFFF.
std::uint16_t compute_signature(std::uint64_t ib, std::uint64_t bid);

}  // namespace velmor::file_format::pst::utf8::ndb
