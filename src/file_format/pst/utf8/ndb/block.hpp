// Blocks: data blocks, the XBLOCK and XXBLOCK of a data tree, the SIBLOCK and SLBLOCK of a subnode tree;
// the walks that turn a node's trees into its decoded data chunks and its subnode map.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <variant>
#include <vector>

#include "file_format/pst/byte_source.hpp"
#include "file_format/pst/reading_head.hpp"
#include "file_format/pst/utf8/ndb/block_id.hpp"
#include "file_format/pst/utf8/ndb/block_trailer.hpp"
#include "file_format/pst/utf8/ndb/header.hpp"
#include "file_format/pst/utf8/ndb/ndb_error.hpp"
#include "file_format/pst/utf8/ndb/node.hpp"
#include "file_format/pst/utf8/ndb/page.hpp"

namespace velmor::file_format::pst::utf8::ndb {

// The largest payload a block trailer's cb can describe.
inline constexpr std::size_t kMaxBlockPayloadSize = 0xFFFF;
// The most bytes between a node's data and subnode root blocks that are read along with them, to read both
// blocks at once.
inline constexpr std::size_t kNodeTreesReadAheadGap = 4096;
// A walk refuses to go deeper than this many blocks; a real data tree has three levels, a subnode tree two.
inline constexpr std::size_t kMaxBlockTreeDepth = 8;

// Zero bytes between a payload of cb bytes and its trailer: the block ends on a multiple of 64.
constexpr std::size_t block_padding(std::size_t cb) { return (64 - (cb + kBlockTrailerSize) % 64) % 64; }

struct BlockPayload {
  struct Data {
    std::vector<std::uint8_t> bytes;  // as stored (still encoded)
    bool operator==(const Data&) const = default;
  };
  struct XBlock {
    std::uint32_t lcb_total = 0;
    std::vector<BlockBid> bids;
    bool operator==(const XBlock&) const = default;
  };
  struct XXBlock {
    std::uint32_t lcb_total = 0;
    std::vector<BlockBid> bids;  // each an XBLOCK
    bool operator==(const XXBlock&) const = default;
  };
  struct SIBlock {
    std::vector<SubnodeIntermediateEntry> entries;
    bool operator==(const SIBlock&) const = default;
  };
  struct SLBlock {
    std::vector<SubnodeLeafEntry> entries;
    bool operator==(const SLBlock&) const = default;
  };

  using Variant = std::variant<Data, XBlock, XXBlock, SIBlock, SLBlock>;
  Variant value;

  // Data when bit 0x2 of the trailer bid is clear; otherwise the internal block that btype and cLevel name
  // (unknownBlock for any other). Entries past the bytes give io (UnexpectedEof).
  static NdbResult<BlockPayload> read(BlockBid trailer_bid, std::vector<std::uint8_t> bytes);
  // The byte count as written: the block's cb.
  std::size_t size() const;
  bool operator==(const BlockPayload&) const = default;
};

// The beginning of a data tree: the decoded chunks of its first blocks, holding `bytes` bytes in all (the last
// chunk cut to fit the limit it was read with), and whether that was the whole tree.
struct DataTreePrefix {
  std::vector<std::vector<std::uint8_t>> chunks;
  std::uint64_t bytes = 0;
  bool complete = true;
};

struct Block {
  BlockPayload payload;
  BlockBid bid;  // the trailer's bid, or the one to write it with
  ByteIndex ib;  // where it was read or is to be written

  // The reader stands at `ib`; `cb` comes from the block's block B-tree entry. A payload whose CRC is not the
  // trailer's dwCRC gives blockBadCrc (with the trailer's bid).
  static NdbResult<Block> read(ReadingHead& reader, ByteIndex ib, std::uint16_t cb);
  // The same block read whole from `source` at `ib`: payload, padding and trailer in one positional read.
  static NdbResult<Block> read_at(const ByteSource& source, ByteIndex ib, std::uint16_t cb);
  // The same from the block's bytes already read: payload, padding and trailer (unknownBlock when `bytes`
  // is not that long).
  static NdbResult<Block> from_footprint(ByteIndex ib, std::uint16_t cb, std::vector<std::uint8_t> bytes);

  // The data chunks of the data tree rooted at `bid`, one per data block in tree order, decoded by the
  // crypt method (None or Permute; any other gives bCryptMethodNotImplementedYet after the walk).
  static NdbResult<std::vector<std::vector<std::uint8_t>>> get_data(ReadingHead& reader, BlockBid bid,
                                                                    const BlockBTree& block_map,
                                                                    HeaderBCryptMethod crypt_method);
  // The subnode map of the subnode tree rooted at `bid`; a later entry replaces an earlier one of the same nid.
  static NdbResult<std::map<NodeId, SubnodeLeafEntry>> get_subnode(ReadingHead& reader, BlockBid bid,
                                                                    const BlockBTree& block_map);
  // Both walks over a byte source, each block read whole by position; the same results and errors, except
  // that the walk's byte budget is the source's size when it was opened.
  static NdbResult<std::vector<std::vector<std::uint8_t>>> get_data(const ByteSource& source, BlockBid bid,
                                                                    const BlockBTree& block_map,
                                                                    HeaderBCryptMethod crypt_method);
  static NdbResult<std::map<NodeId, SubnodeLeafEntry>> get_subnode(const ByteSource& source, BlockBid bid,
                                                                    const BlockBTree& block_map);
  // get_data that stops once it holds `max_bytes`: no block past those bytes is read, so a value read for its
  // beginning costs that beginning, whatever the length of its tree. The same errors for the blocks it reads.
  static NdbResult<DataTreePrefix> get_data_prefix(const ByteSource& source, BlockBid bid, const BlockBTree& block_map,
                                                   HeaderBCryptMethod crypt_method, std::uint64_t max_bytes);
  // A node's two trees over a byte source: `data` as get_data gives it, then `subnodes` as get_subnode
  // does, the first error of the two being the result. When the two root blocks lie within
  // kNodeTreesReadAheadGap bytes of each other, both are read with one positional read. The data tree is read
  // no further than `max_data_bytes`; `data_complete`, when given, tells whether it held no more.
  static NdbResult<void> get_node_trees(const ByteSource& source, BlockBid bid_data, BlockBid bid_sub,
                                        const BlockBTree& block_map, HeaderBCryptMethod crypt_method,
                                        std::vector<std::vector<std::uint8_t>>& data,
                                        std::map<NodeId, SubnodeLeafEntry>& subnodes,
                                        std::uint64_t max_data_bytes = UINT64_MAX, bool* data_complete = nullptr);

  // The two walks behind get_data (chunks as stored, not decoded) and get_subnode. A bid absent from the
  // block map gives danglingBlockId. A block that lists itself or an ancestor, a tree deeper than
  // kMaxBlockTreeDepth, or a walk that would read more block bytes than the source holds gives unknownBlock.
  // A block listed twice by different parents is read twice.
  static NdbResult<void> depth_first_search(ReadingHead& reader, BlockBid bid, const BlockBTree& block_map,
                                            std::vector<std::vector<std::uint8_t>>& out);
  static NdbResult<void> depth_first_search(ReadingHead& reader, BlockBid bid, const BlockBTree& block_map,
                                            std::map<NodeId, SubnodeLeafEntry>& out);

  // Appends payload, padding and trailer (cb, signature of (ib, bid), CRC of the payload, bid). A payload
  // above kMaxBlockPayloadSize bytes gives pstBuilderBlockIsTooLarge and appends nothing.
  NdbResult<void> write(std::vector<std::uint8_t>& vector) const;

  bool operator==(const Block&) const = default;
};

// The NDB_CRYPT_PERMUTE method, in place: encode before writing a data block, decode after reading one.
void permute_encode(std::span<std::uint8_t> bytes);
void permute_decode(std::span<std::uint8_t> bytes);

}  // namespace velmor::file_format::pst::utf8::ndb
