/*
 * Reads and writes the blocks of a PST file and follows the trees they form. A block is its
 * payload, padding and a trailer; the CRC is checked before the payload is parsed, and the
 * trailer's block id decides whether it is plain data or a list of further blocks. BlockWalk
 * visits a tree depth first through one of three block readers and collects either data chunks or
 * subnode entries. The walks collect data still encoded, and the get functions decode it
 * afterwards. Writing goes the other way and computes the CRC over the bytes just appended.
 */
#include "file_format/pst/utf8/ndb/block.hpp"

#include <algorithm>
#include <array>

#include "file_format/pst/utf8/ndb/algorithm.hpp"
#include "file_format/pst/writing_head.hpp"
#include "util/try.hpp"

namespace velmor::file_format::pst::utf8::ndb {

namespace {

// The encoding permutation of NDB_CRYPT_PERMUTE (the first row of [MS-PST]'s mpbbCrypt table).
constexpr std::array<std::uint8_t, 256> kPermuteEncode = {
    65,  54,  19,  98,  168, 33,  110, 187, 244, 22,  204, 4,   127, 100, 232, 93,  30,  242, 203, 42,  116, 197,
    94,  53,  210, 149, 71,  158, 150, 45,  154, 136, 76,  125, 132, 63,  219, 172, 49,  182, 72,  95,  246, 196,
    216, 57,  139, 231, 35,  59,  56,  142, 200, 193, 223, 37,  177, 32,  165, 70,  96,  78,  156, 251, 170, 211,
    86,  81,  69,  124, 85,  0,   7,   201, 43,  157, 133, 155, 9,   160, 143, 173, 179, 15,  99,  171, 137, 75,
    215, 167, 21,  90,  113, 102, 66,  191, 38,  74,  107, 152, 250, 234, 119, 83,  178, 112, 5,   44,  253, 89,
    58,  134, 126, 206, 6,   235, 130, 120, 87,  199, 141, 67,  175, 180, 28,  212, 91,  205, 226, 233, 39,  79,
    195, 8,   114, 128, 207, 176, 239, 245, 40,  109, 190, 48,  77,  52,  146, 213, 14,  60,  34,  50,  229, 228,
    249, 159, 194, 209, 10,  129, 18,  225, 238, 145, 131, 118, 227, 151, 230, 97,  138, 23,  121, 164, 183, 220,
    144, 122, 92,  140, 2,   166, 202, 105, 222, 80,  26,  17,  147, 185, 82,  135, 88,  252, 237, 29,  55,  73,
    27,  106, 224, 41,  51,  153, 189, 108, 217, 148, 243, 64,  84,  111, 240, 198, 115, 184, 214, 62,  101, 24,
    68,  31,  221, 103, 16,  241, 12,  25,  236, 174, 3,   161, 20,  123, 169, 11,  255, 248, 163, 192, 162, 1,
    247, 46,  188, 36,  104, 117, 13,  254, 186, 47,  181, 208, 218, 61,
};

// Its inverse (the table's third row), used to decode.
constexpr std::array<std::uint8_t, 256> kPermuteDecode = [] {
  // Inverting this way needs each value to occur exactly once in the encoding table: a duplicate
  // would overwrite one slot and leave another at 0.
  std::array<std::uint8_t, 256> inverse{};
  for (std::size_t i = 0; i < 256; ++i) inverse[kPermuteEncode[i]] = static_cast<std::uint8_t>(i);
  return inverse;
}();

constexpr std::uint8_t kDataTreeType = 0x01;
constexpr std::uint8_t kSubnodeTreeType = 0x02;
// The header of an internal block: type byte, level byte, 2-byte entry count, then 4 bytes that
// hold the total length in data trees and filler in subnode trees.
constexpr std::size_t kInternalHeaderSize = 8;
// An 8-byte node id and one 8-byte block id; a leaf entry has a second block id, hence 24.
constexpr std::size_t kSubnodeIntermediateEntrySize = 16;
constexpr std::size_t kSubnodeLeafEntrySize = 24;

// Caps a reservation by what the bytes at hand could contain, because the count comes from the
// file. A count of 65535 with 80 bytes available and 8-byte entries reserves 10. The read loops
// still go by the count itself.
std::size_t reserve_for(std::size_t count, std::size_t available_bytes, std::size_t entry_size) {
  return std::min(count, available_bytes / entry_size);
}

NdbResult<std::vector<BlockBid>> read_bids(ReadingHead& reader, std::uint16_t count, std::size_t available) {
  std::vector<BlockBid> bids;
  bids.reserve(reserve_for(count, available, 8));
  for (std::size_t i = 0; i < count; ++i) {
    VELMOR_TRY(bid, BlockBid::read(reader));
    bids.push_back(bid);
  }
  return bids;
}

// Reads a block through a reading head, which the walk moves to the block first.
struct HeadBlocks {
  // Borrowed and shared with the caller: each block read moves its position, so nothing may rely
  // on where it stands after a walk.
  ReadingHead& reader;
  NdbResult<std::uint64_t> source_size() const { return ndb_io(reader.source_size()); }
  NdbResult<Block> operator()(const BlockBTreeLeafEntry& entry) const {
    VELMOR_TRY_VOID(entry.bref.ib.seek_from_start(reader));
    return Block::read(reader, entry.bref.ib, entry.cb);
  }
};

// Reads a block whole from a byte source by position.
struct SourceBlocks {
  const ByteSource& source;
  NdbResult<std::uint64_t> source_size() const { return source.size(); }
  NdbResult<Block> operator()(const BlockBTreeLeafEntry& entry) const {
    return Block::read_at(source, entry.bref.ib, entry.cb);
  }
};

// The bytes of a block read ahead: payload, padding and trailer, where its block B-tree entry places it.
struct BlockAhead {
  std::uint64_t ib = 0;
  std::uint16_t cb = 0;
  // Borrowed from the buffer in get_node_trees, which has to outlive the walks that use it.
  std::span<const std::uint8_t> footprint;  // empty when nothing was read ahead
};

// Reads a block whole from a byte source by position, unless its bytes were read ahead.
struct SourceBlocksAhead {
  const ByteSource& source;
  std::array<BlockAhead, 2> ahead;
  NdbResult<std::uint64_t> source_size() const { return source.size(); }
  // Position and payload size must both match, since the size determines where the trailer lies in
  // the footprint. The bytes are copied because from_footprint takes ownership of its vector and
  // shortens it.
  NdbResult<Block> operator()(const BlockBTreeLeafEntry& entry) const {
    for (const auto& a : ahead) {
      if (!a.footprint.empty() && a.ib == entry.bref.ib.value && a.cb == entry.cb) {
        return Block::from_footprint(entry.bref.ib, entry.cb, std::vector<std::uint8_t>(a.footprint.begin(), a.footprint.end()));
      }
    }
    return Block::read_at(source, entry.bref.ib, entry.cb);
  }
};

// The walk behind both forms: Out is a chunk list (data form) or a subnode map (subnode form).
template <class Out, class Blocks>
class BlockWalk {
 public:
  // A data walk stops once it holds `max_data` bytes.
  BlockWalk(Blocks blocks, const BlockBTree& block_map, Out& out, std::uint64_t max_data = UINT64_MAX)
      : blocks_(blocks), block_map_(block_map), out_(out), max_data_(max_data) {}

  // False when the walk stopped at max_data with blocks left unread or a chunk cut.
  bool complete() const { return !cut_; }
  // Bytes of data collected so far, after any cut; a subnode walk leaves it at 0.
  std::uint64_t held() const { return held_; }

  // Meant to be called once per walk object: held_ and cut_ are not reset, and an error leaves
  // path_ filled.
  NdbResult<void> run(BlockBid root) {
    // No tree of distinct blocks can read more block bytes than the source holds.
    VELMOR_TRY(size, blocks_.source_size());
    // Every visit is charged, including repeated ones. An id listed many times in a small file
    // therefore exhausts the budget instead of multiplying the output: with a 1 MiB source and
    // footprints of 8192 bytes, the walk ends with an error after 128 blocks.
    budget_ = size;
    return visit(root);
  }

 private:
  // Handles one block, then its children in stored order, so that the chunks in out_ follow each
  // other as in the data stream.
  NdbResult<void> visit(BlockBid bid) {
    // Tested before the lookup, so blocks beyond the limit are neither read nor reported as
    // errors. A tree that holds exactly max_data_ bytes stays complete unless another block is
    // visited after that. With a limit of 0 even the root is left unread and the walk counts as
    // cut.
    if (held_ >= max_data_) {
      cut_ = true;
      return {};
    }
    // path_ holds the ancestors of this block, so finding the id there means a cycle. The same id
    // in another branch is allowed and only costs budget. The depth limit also bounds the
    // recursion.
    if (path_.size() >= kMaxBlockTreeDepth || std::find(path_.begin(), path_.end(), bid) != path_.end())
      return std::unexpected(NdbError::Kind::UnknownBlock);
    const auto found = block_map_.find(bid);
    if (found == block_map_.end()) return std::unexpected(NdbError::dangling_block_id(bid));
    const BlockBTreeLeafEntry& entry = found->second;
    const std::uint64_t footprint = entry.cb + block_padding(entry.cb) + kBlockTrailerSize;
    // Compared before subtracting, as the unsigned budget would otherwise wrap. The charge comes
    // before the read, so a block over budget is never loaded.
    if (footprint > budget_) return std::unexpected(NdbError::Kind::UnknownBlock);
    budget_ -= footprint;

    VELMOR_TRY(block, blocks_(entry));

    std::vector<BlockBid> children;
    auto& payload = block.payload.value;
    // A leaf of the other kind, such as a subnode leaf in a data walk, is passed over without an
    // error and adds nothing to out_.
    if (auto* data = std::get_if<BlockPayload::Data>(&payload)) {
      if constexpr (std::is_same_v<Out, std::vector<std::vector<std::uint8_t>>>) {
        // The check at the top guarantees held_ is below max_data_, so the difference cannot wrap.
        // With a limit of 100 and 60 bytes held, a block of 50 is cut to 40 and cut_ is set; a
        // block of 40 is kept whole.
        if (data->bytes.size() > max_data_ - held_) {
          data->bytes.resize(static_cast<std::size_t>(max_data_ - held_));
          cut_ = true;
        }
        // Counted before the move, which takes the bytes out of the block.
        held_ += data->bytes.size();
        out_.push_back(std::move(data->bytes));
      }
    } else if (auto* leaf = std::get_if<BlockPayload::SLBlock>(&payload)) {
      if constexpr (std::is_same_v<Out, std::map<NodeId, SubnodeLeafEntry>>) {
        // When a node id occurs twice, the entry visited last wins.
        for (const auto& e : leaf->entries) out_.insert_or_assign(e.nid, e);
      }
    } else if (auto* x = std::get_if<BlockPayload::XBlock>(&payload)) {
      children = std::move(x->bids);
    } else if (auto* xx = std::get_if<BlockPayload::XXBlock>(&payload)) {
      children = std::move(xx->bids);
    } else if (auto* si = std::get_if<BlockPayload::SIBlock>(&payload)) {
      children.reserve(si->entries.size());
      // The node id of an intermediate entry is not used, since the walk reads the whole tree
      // rather than searching for one node.
      for (const auto& e : si->entries) children.push_back(e.bid);
    }

    // Pushed only while the children are visited, so siblings do not see each other as ancestors.
    path_.push_back(bid);
    for (const auto child : children) VELMOR_TRY_VOID(visit(child));
    path_.pop_back();
    return {};
  }

  Blocks blocks_;
  // The map and the output are references and must outlive the walk; the block reader above is a
  // copy.
  const BlockBTree& block_map_;
  Out& out_;
  std::vector<BlockBid> path_;
  std::uint64_t budget_ = 0;
  std::uint64_t max_data_ = UINT64_MAX;
  std::uint64_t held_ = 0;
  bool cut_ = false;
};

// A block whose payload does not give the trailer's CRC is damaged: its bytes are never served.
// The fuzz build skips it, so that changed bytes reach the structures inside the blocks.
NdbResult<void> check_crc(const BlockTrailer& trailer, std::span<const std::uint8_t> payload) {
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // Covers the payload as stored, without padding and before any permutation is undone.
  if (compute_cyclic_redundancy_check(payload) != trailer.dw_crc) return std::unexpected(NdbError::block_bad_crc(trailer.bid));
#else
  (void)trailer;
  (void)payload;
#endif
  return {};
}

}  // namespace

// Works in place and keeps the length. Block::write does not call it, so data that is to be stored
// encoded has to be encoded before the block is written.
void permute_encode(std::span<std::uint8_t> bytes) {
  for (auto& b : bytes) b = kPermuteEncode[b];
}

void permute_decode(std::span<std::uint8_t> bytes) {
  for (auto& b : bytes) b = kPermuteDecode[b];
}

NdbResult<BlockPayload> BlockPayload::read(BlockBid trailer_bid, std::vector<std::uint8_t> bytes) {
  // Only the block id tells data from structure; the bytes of an external block are taken over
  // unparsed.
  if (!trailer_bid.is_internal()) return BlockPayload{Data{std::move(bytes)}};
  auto reader = ReadingHead::over_borrowed(bytes);
  VELMOR_TRY(btype, ndb_io(reader.next_byte()));
  VELMOR_TRY(c_level, ndb_io(reader.next_byte()));
  VELMOR_TRY(c_ent, ndb_io(reader.next_little_endian_2bytes()));
  // Serves only to cap the reservations. It still includes the last 4 header bytes, so it is an
  // upper bound for the entries.
  const std::size_t available = bytes.size() > 4 ? bytes.size() - 4 : 0;

  // Level 1 and level 2 share one layout and differ only in the type returned. The walk does not
  // use lcb_total; it counts the bytes it collects itself.
  if (btype == kDataTreeType && (c_level == 1 || c_level == 2)) {
    VELMOR_TRY(lcb_total, ndb_io(reader.next_little_endian_4bytes()));
    VELMOR_TRY(bids, read_bids(reader, c_ent, available));
    if (c_level == 1) return BlockPayload{XBlock{lcb_total, std::move(bids)}};
    return BlockPayload{XXBlock{lcb_total, std::move(bids)}};
  }
  if (btype == kSubnodeTreeType && c_level == 1) {
    // Filler that completes the 8-byte header; write puts zeros here.
    VELMOR_TRY_VOID(ndb_io(reader.skip(4)));
    SIBlock block;
    block.entries.reserve(reserve_for(c_ent, available, kSubnodeIntermediateEntrySize));
    for (std::size_t i = 0; i < c_ent; ++i) {
      VELMOR_TRY(nid, NodeId::read_8bytes(reader));
      VELMOR_TRY(bid, BlockBid::read(reader));
      block.entries.push_back({nid, bid});
    }
    return BlockPayload{std::move(block)};
  }
  if (btype == kSubnodeTreeType && c_level == 0) {
    VELMOR_TRY_VOID(ndb_io(reader.skip(4)));
    SLBlock block;
    block.entries.reserve(reserve_for(c_ent, available, kSubnodeLeafEntrySize));
    for (std::size_t i = 0; i < c_ent; ++i) {
      VELMOR_TRY(nid, NodeId::read_8bytes(reader));
      VELMOR_TRY(bid_data, BlockBid::read(reader));
      VELMOR_TRY(bid_sub, BlockBid::read(reader));
      block.entries.push_back({nid, optional_bid(bid_data), optional_bid(bid_sub)});
    }
    return BlockPayload{std::move(block)};
  }
  // Any other pair of type and level ends here, for example a data tree of level 3 or a subnode
  // tree of level 2.
  return std::unexpected(NdbError::Kind::UnknownBlock);
}

// Has to agree byte for byte with what write emits, because write uses it as the length for the
// CRC, the padding and the trailer. An XBlock with 3 ids gives 8 + 24 = 32, a leaf with 2 entries
// 8 + 48 = 56.
std::size_t BlockPayload::size() const {
  return std::visit(
      [](const auto& p) -> std::size_t {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, Data>) return p.bytes.size();
        if constexpr (std::is_same_v<T, XBlock> || std::is_same_v<T, XXBlock>) return kInternalHeaderSize + 8 * p.bids.size();
        if constexpr (std::is_same_v<T, SIBlock>)
          return kInternalHeaderSize + kSubnodeIntermediateEntrySize * p.entries.size();
        if constexpr (std::is_same_v<T, SLBlock>) return kInternalHeaderSize + kSubnodeLeafEntrySize * p.entries.size();
      },
      value);
}

// The reader must already stand on the first payload byte; ib is only recorded in the result. On
// success the reader is left just behind the trailer.
NdbResult<Block> Block::read(ReadingHead& reader, ByteIndex ib, std::uint16_t cb) {
  VELMOR_TRY(bytes, ndb_io(reader.next_byte_vector(cb)));
  VELMOR_TRY_VOID(ndb_io(reader.skip(block_padding(cb))));
  VELMOR_TRY(trailer, BlockTrailer::read(reader));
  VELMOR_TRY_VOID(check_crc(trailer, bytes));
  VELMOR_TRY(payload, BlockPayload::read(trailer.bid, std::move(bytes)));
  return Block{std::move(payload), trailer.bid, ib};
}

// Fetches payload, padding and trailer with a single positional read, so no shared reading
// position is involved.
NdbResult<Block> Block::read_at(const ByteSource& source, ByteIndex ib, std::uint16_t cb) {
  const std::size_t padded = cb + block_padding(cb);
  std::vector<std::uint8_t> bytes(padded + kBlockTrailerSize);
  VELMOR_TRY_VOID(ndb_io(source.read_at(ib.value, bytes)));
  return from_footprint(ib, cb, std::move(bytes));
}

NdbResult<Block> Block::from_footprint(ByteIndex ib, std::uint16_t cb, std::vector<std::uint8_t> bytes) {
  const std::size_t padded = cb + block_padding(cb);
  // An exact length is required; it also keeps the subspan below within the bytes.
  if (bytes.size() != padded + kBlockTrailerSize) return std::unexpected(NdbError::Kind::UnknownBlock);
  auto tail = ReadingHead::over_borrowed(std::span<const std::uint8_t>(bytes).subspan(padded));
  // The trailer has to be parsed before the resize, which drops it together with the padding.
  VELMOR_TRY(trailer, BlockTrailer::read(tail));
  bytes.resize(cb);
  VELMOR_TRY_VOID(check_crc(trailer, bytes));
  VELMOR_TRY(payload, BlockPayload::read(trailer.bid, std::move(bytes)));
  return Block{std::move(payload), trailer.bid, ib};
}

namespace {

using Chunks = std::vector<std::vector<std::uint8_t>>;
using Subnodes = std::map<NodeId, SubnodeLeafEntry>;

// Each byte is mapped on its own, so a chunk cut short by a limit decodes correctly as well.
// Internal blocks never come here, as the walk collects only data payloads.
NdbResult<Chunks> decode(Chunks chunks, HeaderBCryptMethod crypt_method) {
  switch (crypt_method.tag) {
    case HeaderBCryptMethod::Tag::None:
      return chunks;
    case HeaderBCryptMethod::Tag::Permute:
      for (auto& chunk : chunks) permute_decode(chunk);
      return chunks;
    default:
      return std::unexpected(NdbError::Kind::BCryptMethodNotImplementedYet);
  }
}

template <class Blocks>
NdbResult<Chunks> data_of(Blocks blocks, BlockBid bid, const BlockBTree& block_map, HeaderBCryptMethod crypt_method) {
  Chunks chunks;
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument.
  VELMOR_TRY_VOID((BlockWalk<Chunks, Blocks>(blocks, block_map, chunks).run(bid)));
  return decode(std::move(chunks), crypt_method);
}

template <class Blocks>
NdbResult<Subnodes> subnodes_of(Blocks blocks, BlockBid bid, const BlockBTree& block_map) {
  Subnodes subnodes;
  VELMOR_TRY_VOID((BlockWalk<Subnodes, Blocks>(blocks, block_map, subnodes).run(bid)));
  return subnodes;
}

}  // namespace

// Appends to out and leaves the chunks encoded, unlike get_data. After an error, out may hold the
// chunks collected up to then.
NdbResult<void> Block::depth_first_search(ReadingHead& reader, BlockBid bid, const BlockBTree& block_map,
                                          Chunks& out) {
  return BlockWalk<Chunks, HeadBlocks>(HeadBlocks{reader}, block_map, out).run(bid);
}

NdbResult<void> Block::depth_first_search(ReadingHead& reader, BlockBid bid, const BlockBTree& block_map,
                                          Subnodes& out) {
  return BlockWalk<Subnodes, HeadBlocks>(HeadBlocks{reader}, block_map, out).run(bid);
}

NdbResult<Chunks> Block::get_data(ReadingHead& reader, BlockBid bid, const BlockBTree& block_map,
                                  HeaderBCryptMethod crypt_method) {
  return data_of(HeadBlocks{reader}, bid, block_map, crypt_method);
}

NdbResult<Subnodes> Block::get_subnode(ReadingHead& reader, BlockBid bid, const BlockBTree& block_map) {
  return subnodes_of(HeadBlocks{reader}, bid, block_map);
}

// Pass data empty: the decoding at the end covers every chunk in it, including any that were there
// before. Both ids must be in the block map, as an unknown bid_sub fails the call even when data
// is already filled.
NdbResult<void> Block::get_node_trees(const ByteSource& source, BlockBid bid_data, BlockBid bid_sub,
                                      const BlockBTree& block_map, HeaderBCryptMethod crypt_method, Chunks& data,
                                      Subnodes& subnodes, std::uint64_t max_data_bytes, bool* data_complete) {
  // The two root blocks, when both are known and lie close together, are read with one positional read
  // (their bytes and the gap between them); the walks then take them from memory. Anything else, and a read
  // that fails, leaves the walks to read every block themselves, with their own checks and errors.
  SourceBlocksAhead blocks{source, {}};
  // Declared outside the branch because the spans in blocks point into it until both walks are
  // done.
  std::vector<std::uint8_t> span_bytes;
  const auto found_data = block_map.find(bid_data);
  const auto found_sub = block_map.find(bid_sub);
  if (!source.is_memory() && found_data != block_map.end() && found_sub != block_map.end()) {
    const auto& a = found_data->second;
    const auto& b = found_sub->second;
    const std::uint64_t a_size = a.cb + block_padding(a.cb) + kBlockTrailerSize;
    const std::uint64_t b_size = b.cb + block_padding(b.cb) + kBlockTrailerSize;
    const std::uint64_t first = std::min(a.bref.ib.value, b.bref.ib.value);
    const std::uint64_t a_end = a.bref.ib.value + a_size;
    const std::uint64_t b_end = b.bref.ib.value + b_size;
    // Offsets near the top of the 64-bit range would wrap: such a block is left to the walks.
    const bool no_wrap = a_end > a.bref.ib.value && b_end > b.bref.ib.value;
    const std::uint64_t last = std::max(a_end, b_end);
    // Limits the read, and with it the buffer, to the two blocks plus the permitted gap. Blocks of
    // 512 bytes at 4096 and 5120 give first 4096 and last 5632, so 1536 bytes are read if the
    // permitted gap is at least 512.
    if (no_wrap && last - first <= a_size + b_size + kNodeTreesReadAheadGap) {
      span_bytes.resize(static_cast<std::size_t>(last - first));
      if (source.read_at(first, span_bytes)) {
        const std::span<const std::uint8_t> span(span_bytes);
        blocks.ahead[0] = {a.bref.ib.value, a.cb, span.subspan(a.bref.ib.value - first, a_size)};
        blocks.ahead[1] = {b.bref.ib.value, b.cb, span.subspan(b.bref.ib.value - first, b_size)};
      }
    }
  }
  // The byte limit applies to the data walk alone, and each walk gets a block budget of its own.
  BlockWalk<Chunks, SourceBlocksAhead> data_walk(blocks, block_map, data, max_data_bytes);
  VELMOR_TRY_VOID(data_walk.run(bid_data));
  // Set before decoding, so it may be written even when the call fails later.
  if (data_complete != nullptr) *data_complete = data_walk.complete();
  VELMOR_TRY(decoded, decode(std::move(data), crypt_method));
  data = std::move(decoded);
  return BlockWalk<Subnodes, SourceBlocksAhead>(blocks, block_map, subnodes).run(bid_sub);
}

NdbResult<Chunks> Block::get_data(const ByteSource& source, BlockBid bid, const BlockBTree& block_map,
                                  HeaderBCryptMethod crypt_method) {
  return data_of(SourceBlocks{source}, bid, block_map, crypt_method);
}

NdbResult<Subnodes> Block::get_subnode(const ByteSource& source, BlockBid bid, const BlockBTree& block_map) {
  return subnodes_of(SourceBlocks{source}, bid, block_map);
}

// Returns at most max_bytes of decoded data from the start of the tree; complete tells whether
// that was all of it.
NdbResult<DataTreePrefix> Block::get_data_prefix(const ByteSource& source, BlockBid bid, const BlockBTree& block_map,
                                                 HeaderBCryptMethod crypt_method, std::uint64_t max_bytes) {
  DataTreePrefix prefix;
  BlockWalk<Chunks, SourceBlocks> walk(SourceBlocks{source}, block_map, prefix.chunks, max_bytes);
  VELMOR_TRY_VOID(walk.run(bid));
  prefix.bytes = walk.held();
  prefix.complete = walk.complete();
  VELMOR_TRY(decoded, decode(std::move(prefix.chunks), crypt_method));
  prefix.chunks = std::move(decoded);
  return prefix;
}

// Appends the block to whatever the vector already holds. A payload that is too large is refused
// before anything is appended.
NdbResult<void> Block::write(std::vector<std::uint8_t>& vector) const {
  const std::size_t cb = payload.size();
  if (cb > kMaxBlockPayloadSize) return std::unexpected(NdbError::Kind::PstBuilderBlockIsTooLarge);
  const std::size_t start = vector.size();
  WritingHead out(vector);
  std::visit(
      [&out](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, BlockPayload::Data>) {
          out.next_bytes(p.bytes);
        } else if constexpr (std::is_same_v<T, BlockPayload::XBlock> || std::is_same_v<T, BlockPayload::XXBlock>) {
          out.next_byte(kDataTreeType);
          out.next_byte(std::is_same_v<T, BlockPayload::XBlock> ? 1 : 2);
          out.next_little_endian_2bytes(static_cast<std::uint16_t>(p.bids.size()));
          out.next_little_endian_4bytes(p.lcb_total);
          for (const auto& bid : p.bids) out.next_little_endian_8bytes(bid.value);
        } else if constexpr (std::is_same_v<T, BlockPayload::SIBlock>) {
          out.next_byte(kSubnodeTreeType);
          out.next_byte(1);
          out.next_little_endian_2bytes(static_cast<std::uint16_t>(p.entries.size()));
          out.next_zeros(4);
          for (const auto& e : p.entries) {
            out.next_little_endian_8bytes(e.nid.value);
            out.next_little_endian_8bytes(e.bid.value);
          }
        } else {
          out.next_byte(kSubnodeTreeType);
          out.next_byte(0);
          out.next_little_endian_2bytes(static_cast<std::uint16_t>(p.entries.size()));
          out.next_zeros(4);
          for (const auto& e : p.entries) {
            out.next_little_endian_8bytes(e.nid.value);
            // An absent id is stored as 0, so that each entry keeps its 24 bytes.
            out.next_little_endian_8bytes(e.bid_data ? e.bid_data->value : 0);
            out.next_little_endian_8bytes(e.bid_sub ? e.bid_sub->value : 0);
          }
        }
      },
      payload.value);
  // Computed from the written bytes, before padding is added, and counted from start because
  // earlier content may precede the block. With start 1024 and cb 100 it covers offsets 1024 to
  // 1123.
  const std::uint32_t crc = compute_cyclic_redundancy_check(std::span(vector).subspan(start, cb));
  out.next_zeros(block_padding(cb));
  // The signature depends on ib and bid, so both must have their final values before the block is
  // written.
  BlockTrailer{static_cast<std::uint16_t>(cb), compute_signature(ib.value, bid.value), crc, bid}.write(vector);
  return {};
}

}  // namespace velmor::file_format::pst::utf8::ndb
