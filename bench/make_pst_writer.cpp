/*
 * Writes a PST front to back: blocks and pages are appended at position_, one allocation span
 * after another, while allocation maps, density list and header are patched in at the end. The
 * context builders turn properties or rows into heap chunks and subnode entries, sending large
 * values to the file at once; write_built_node stores the rest and returns the block ids that a
 * node entry needs. Blocks and nodes are also recorded in memory, and finish builds the two
 * B-trees from those records. So create comes first, blocks precede whatever refers to them, and
 * finish is the last call.
 */
#include "make_pst_writer.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>
#include <unordered_map>

#include "api/error_json.hpp"
#include "file_format/pst/utf8/ltp/btree_on_heap.hpp"
#include "file_format/pst/utf8/ltp/property_context.hpp"
#include "file_format/pst/utf8/ltp/table_context_info.hpp"
#include "file_format/pst/utf8/ltp/table_context_matrix.hpp"
#include "file_format/pst/utf8/ltp/table_context_row_id.hpp"
#include "file_format/pst/utf8/ndb/block.hpp"

namespace velmor::bench {

namespace {

// The layout numbers depend on each other. A slot is 64 bytes, so 3968 slots make 0x3E000 bytes,
// and a 512-byte page takes 8. The density list page at 0x4200 ends at 0x4400, where the first
// span starts.
constexpr std::uint64_t kFirstSpanOffset = 0x4400;
constexpr std::uint64_t kSpanSize = 0x3E000;
constexpr std::uint64_t kDensityListOffset = 0x4200;
constexpr std::uint32_t kSlotsPerSpan = 3968;
constexpr std::uint32_t kPageSlots = 8;
// Entry limits follow from the sizes: after an 8-byte block header, 340 entries of 24 bytes, 510
// of 16 or 1021 of 8 fit in 8176 bytes. For pages, 15 entries of 32 bytes or 20 of 24 take 480
// bytes.
constexpr std::size_t kMaxSlBlockEntries = 340;
constexpr std::size_t kMaxSiBlockEntries = 510;
constexpr std::size_t kMaxXBlockEntries = 1021;
constexpr std::size_t kNodeLeafEntries = 15;
constexpr std::size_t kBlockLeafEntries = 20;
constexpr std::size_t kIntermediateEntries = 20;
// Records per B-tree-on-heap item: 400 eight-byte records stay under the heap's 3580-byte limit. A property
// context keeps all its records in one leaf, as mail programs write it: readpst skips every message whose
// property B-tree has index levels.
constexpr std::size_t kBthFanOut = 400;

std::string ndb_text(const ndb::NdbError& e) { return api::to_json(e).dump(); }
std::string ltp_text(const ltp::LtpError& e) { return api::to_json(e).dump(); }

// Slots taken by a block with its padding and 16-byte trailer. For cb = 100, 12 bytes of padding
// give 128 bytes, 2 slots; a full 8176-byte payload needs no padding and takes 128 slots.
std::uint32_t slots_of(std::size_t cb) { return static_cast<std::uint32_t>((cb + ndb::block_padding(cb) + 16) / 64); }

}  // namespace

Bytes le32(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }

Bytes le64(std::uint64_t v) {
  Bytes b(8);
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return b;
}

// Converts UTF-8 to UTF-16LE without a terminator or a byte order mark. Continuation bytes are
// masked, not checked, so the input should be valid UTF-8. The bytes C3 A9 give (3 << 6) | 0x29 =
// 0xE9, stored as E9 00.
Bytes utf16le(std::string_view s) {
  Bytes out;
  out.reserve(s.size() * 2);
  auto unit = [&out](std::uint32_t u) {
    out.push_back(static_cast<std::uint8_t>(u));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  };
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    std::uint32_t cp = b;
    std::size_t n = 1;
    if (b >= 0xF0 && i + 3 < s.size()) {
      cp = ((b & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
      n = 4;
    } else if (b >= 0xE0 && i + 2 < s.size()) {
      cp = ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      n = 3;
    } else if (b >= 0xC0 && i + 1 < s.size()) {
      cp = ((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
      n = 2;
    }
    i += n;
    // Code points above the 16-bit range become a surrogate pair: U+1F600 leaves 0xF600, whose
    // upper bits 0x3D and lower bits 0x200 give D83D DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

// ---- the node database -------------------------------------------------------------------------------

MakeResult<PstFileWriter> PstFileWriter::create(const std::filesystem::path& path) {
  // This mode empties a file that already exists at the path.
  std::FILE* file = std::fopen(path.c_str(), "w+b");
  if (!file) return std::unexpected("cannot create " + path.string() + ": " + std::strerror(errno));
  PstFileWriter writer(file);
  writer.buffer_.resize(1 << 20);
  // setvbuf has to come before the first write, and stdio keeps using this memory until fclose.
  // That is why the buffer is a member: moving the writer moves the vector, which leaves its
  // storage at the same address.
  std::setvbuf(file, writer.buffer_.data(), _IOFBF, writer.buffer_.size());
  // The header and the density list are written last; their room is zero until then.
  if (auto r = writer.put_zeros(kFirstSpanOffset); !r) return std::unexpected(r.error());
  return writer;
}

// Taking file_ and leaving null behind keeps the moved-from writer's destructor from closing the
// stream.
PstFileWriter::PstFileWriter(PstFileWriter&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      buffer_(std::move(other.buffer_)),
      position_(other.position_),
      spans_(std::move(other.spans_)),
      blocks_(std::move(other.blocks_)),
      nodes_(std::move(other.nodes_)),
      next_block_(other.next_block_),
      next_page_(other.next_page_),
      unique_(other.unique_) {}

// Closes a writer that never got through finish. The body runs before buffer_ is destroyed, which
// matters because fclose still flushes out of that buffer. Such a file keeps zeros where the
// header belongs.
PstFileWriter::~PstFileWriter() {
  if (file_) std::fclose(file_);
}

// Appends at the end of the file. Offsets stored in blocks, pages and maps come from position_,
// not from the stream, so all sequential output has to pass through here or put_zeros.
MakeResult<void> PstFileWriter::put(const Bytes& bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    return std::unexpected(std::string("write failed: ") + std::strerror(errno));
  }
  position_ += bytes.size();
  return {};
}

// Writes in pieces of at most 64 KiB: a whole span of 253952 bytes takes three full pieces and one
// of 57344.
MakeResult<void> PstFileWriter::put_zeros(std::uint64_t count) {
  static const Bytes zeros(64 * 1024, 0);
  while (count > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, zeros.size()));
    if (std::fwrite(zeros.data(), 1, n, file_) != n) {
      return std::unexpected(std::string("write failed: ") + std::strerror(errno));
    }
    position_ += n;
    count -= n;
  }
  return {};
}

// Overwrites bytes reserved earlier. It moves the stream but not position_, so no put may follow a
// patch; finish therefore patches after its last append.
MakeResult<void> PstFileWriter::patch(std::uint64_t offset, const Bytes& bytes) {
  if (std::fflush(file_) != 0 || fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0 ||
      std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    return std::unexpected(std::string("write failed: ") + std::strerror(errno));
  }
  return {};
}

// Starts the next span at position_, which must be its exact start, so the span before has to be
// closed first. The span is recorded only after its leading map pages are written.
MakeResult<void> PstFileWriter::open_span() {
  const std::uint64_t n = spans_.size();
  Span span{kFirstSpanOffset + n * kSpanSize, kSlotsPerSpan - kPageSlots};
  // Catches a mismatch between the slots counted and the bytes written before it shifts the
  // offsets that follow.
  if (position_ != span.amap_offset) return std::unexpected("span out of place");
  VELMOR_TRY_VOID(put_zeros(ndb::kPageSize));  // the AMap page, made when the file is finished
  auto map_page = [&](ndb::Page::Variant page) -> MakeResult<void> {
    Bytes bytes;
    if (auto r = ndb::Page{std::move(page)}.write(bytes); !r) return std::unexpected(ndb_text(r.error()));
    span.free_slots -= kPageSlots;
    return put(bytes);
  };
  // Further map pages follow the AMap in a fixed order and take 8 slots each. Span 0 has AMap and
  // PMap, leaving 3968 - 16 = 3952 slots; span 128 also gets an FMap, leaving 3944. The next FMap
  // comes in span 624.
  if (n % 8 == 0) VELMOR_TRY_VOID(map_page(ndb::Page::PageMap{ndb::ByteIndex{position_}}));
  if (n >= 128 && (n - 128) % 496 == 0) VELMOR_TRY_VOID(map_page(ndb::Page::FreeMap{ndb::ByteIndex{position_}}));
  if (n >= 8192 && (n - 8192) % 31744 == 0) {
    VELMOR_TRY_VOID(map_page(ndb::Page::FreePageMap{ndb::ByteIndex{position_}}));
  }
  spans_.push_back(span);
  return {};
}

// Fills the rest of the current span with zeros so that the next one starts in place. free_slots
// stays as it is, so finish still reports this tail as free. Calling it twice in a row adds
// nothing the second time.
MakeResult<void> PstFileWriter::close_span() {
  if (spans_.empty()) return {};
  const Span& span = spans_.back();
  return put_zeros(span.amap_offset + kSpanSize - position_);
}

// Reserves slots and returns the offset at which the caller must write exactly that many times 64
// bytes next. Just the last span is considered: a block that does not fit leaves its tail free for
// good, which keeps the used slots of each span in one run from the front.
MakeResult<std::uint64_t> PstFileWriter::take_slots(std::uint32_t slots) {
  if (spans_.empty() || spans_.back().free_slots < slots) {
    VELMOR_TRY_VOID(close_span());
    VELMOR_TRY_VOID(open_span());
  }
  spans_.back().free_slots -= slots;
  return position_;
}

// Appends one block and records it for the block B-tree. Blocks listed in the payload must have
// been written already, or their reference is not counted.
MakeResult<ndb::BlockBid> PstFileWriter::write_block(ndb::BlockPayload payload) {
  // The size is taken now because the payload is moved into the block further down.
  const std::size_t cb = payload.size();
  if (cb > kDataBlockPayload) return std::unexpected("block payload too large");
  const bool internal = !std::holds_alternative<ndb::BlockPayload::Data>(payload.value);
  // The counter moves in steps of 4, which leaves the low bits free; bit 1 marks an internal
  // block. A counter of 12 gives id 12 for data and 14 for an XBLOCK or a subnode block.
  const ndb::BlockBid bid{next_block_ | (internal ? 2u : 0u)};
  VELMOR_TRY(ib, take_slots(slots_of(cb)));
  // Every id the payload lists gains a reference.
  std::visit(
      [this](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, ndb::BlockPayload::XBlock> || std::is_same_v<T, ndb::BlockPayload::XXBlock>) {
          for (const auto b : p.bids) add_reference(b);
        } else if constexpr (std::is_same_v<T, ndb::BlockPayload::SIBlock>) {
          for (const auto& e : p.entries) add_reference(e.bid);
        } else if constexpr (std::is_same_v<T, ndb::BlockPayload::SLBlock>) {
          for (const auto& e : p.entries) {
            if (e.bid_data) add_reference(*e.bid_data);
            if (e.bid_sub) add_reference(*e.bid_sub);
          }
        }
      },
      payload.value);
  Bytes bytes;
  bytes.reserve(cb + 80);
  const ndb::Block block{std::move(payload), bid, ndb::ByteIndex{ib}};
  if (auto r = block.write(bytes); !r) return std::unexpected(ndb_text(r.error()));
  VELMOR_TRY_VOID(put(bytes));
  // The count starts at 1 and each reference adds one, so a block used once ends at 2. One entry
  // per step of the counter keeps blocks_ sorted by id and lets add_reference compute the index.
  blocks_.push_back({ndb::Bref<ndb::BlockBid>{bid, ndb::ByteIndex{ib}}, static_cast<std::uint16_t>(cb), 1});
  next_block_ += 4;
  ++unique_;
  return bid;
}

void PstFileWriter::add_reference(ndb::BlockBid bid) {
  // The third block has id 12 or 14; both shift to 3 and give index 2. Id 0 wraps to a huge index
  // and is ignored, like an id not written yet. The count stops at 0xFFFF instead of wrapping.
  const std::uint64_t index = (bid.value >> 2) - 1;
  if (index < blocks_.size() && blocks_[index].c_ref < 0xFFFF) ++blocks_[index].c_ref;
}

// Nodes may be added in any order, since write_node_btree sorts them, but their blocks must be
// written first for the reference counts to be right.
void PstFileWriter::add_node(const ndb::NodeBTreeLeafEntry& entry) {
  if (entry.bid_data) add_reference(*entry.bid_data);
  if (entry.bid_sub) add_reference(*entry.bid_sub);
  nodes_.push_back(entry);
}

// Stores the chunks as one data tree, keeping their borders, and returns the root: nothing for no
// chunks, the data block itself for one. 2000 chunks give two XBLOCKs, of 1021 and 979 ids, under
// one XXBLOCK.
MakeResult<std::optional<ndb::BlockBid>> PstFileWriter::write_chunks(const std::vector<Bytes>& chunks) {
  if (chunks.empty()) return std::optional<ndb::BlockBid>{};
  std::vector<std::pair<ndb::BlockBid, std::uint32_t>> level;  // (id, data bytes below it)
  level.reserve(chunks.size());
  for (const auto& chunk : chunks) {
    ndb::BlockPayload::Data data{chunk};
    // Works on a copy, as the caller's chunks are const. Data blocks alone are encoded; the id
    // lists above them are written plain. The method must match the one finish puts into the
    // header.
    ndb::permute_encode(data.bytes);
    VELMOR_TRY(bid, write_block(ndb::BlockPayload{std::move(data)}));
    level.emplace_back(bid, static_cast<std::uint32_t>(chunk.size()));
  }
  for (int depth = 0; level.size() > 1; ++depth) {
    // Depth 0 makes XBLOCKs and depth 1 XXBLOCKs. If more than one block is still left after that,
    // the data had over 1021 * 1021 chunks.
    if (depth == 2) return std::unexpected("data too large for one XXBLOCK");
    std::vector<std::pair<ndb::BlockBid, std::uint32_t>> next;
    for (std::size_t first = 0; first < level.size(); first += kMaxXBlockEntries) {
      const std::size_t last = std::min(level.size(), first + kMaxXBlockEntries);
      std::vector<ndb::BlockBid> bids;
      std::uint64_t total = 0;
      for (std::size_t i = first; i < last; ++i) {
        bids.push_back(level[i].first);
        total += level[i].second;
      }
      // The tree blocks hold the total in 32 bits, so the sum is kept in 64 bits and tested before
      // it is narrowed.
      if (total > 0xFFFFFFFFu) return std::unexpected("data tree over 4 GiB");
      ndb::BlockPayload payload;
      if (depth == 0) {
        payload.value = ndb::BlockPayload::XBlock{static_cast<std::uint32_t>(total), std::move(bids)};
      } else {
        payload.value = ndb::BlockPayload::XXBlock{static_cast<std::uint32_t>(total), std::move(bids)};
      }
      VELMOR_TRY(bid, write_block(std::move(payload)));
      next.emplace_back(bid, static_cast<std::uint32_t>(total));
    }
    level = std::move(next);
  }
  return std::optional<ndb::BlockBid>{level.front().first};
}

// Cuts the bytes into full data blocks with a shorter last one. Empty input makes no chunk, and so
// no block id.
MakeResult<std::optional<ndb::BlockBid>> PstFileWriter::write_bytes(const Bytes& bytes) {
  std::vector<Bytes> chunks;
  for (std::size_t first = 0; first < bytes.size(); first += kDataBlockPayload) {
    const std::size_t last = std::min(bytes.size(), first + kDataBlockPayload);
    chunks.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(first),
                        bytes.begin() + static_cast<std::ptrdiff_t>(last));
  }
  return write_chunks(chunks);
}

// Sorts the entries by node id, as lookups need, and returns the root of the subnode tree. Up to
// 340 entries need just one SLBLOCK; 341 make two, with an SIBLOCK above that names each by its
// first id. The limit is 340 * 510 = 173400 entries.
MakeResult<std::optional<ndb::BlockBid>> PstFileWriter::write_subnodes(std::vector<ndb::SubnodeLeafEntry> entries) {
  if (entries.empty()) return std::optional<ndb::BlockBid>{};
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.nid < b.nid; });
  std::vector<ndb::SubnodeIntermediateEntry> leaves;
  for (std::size_t first = 0; first < entries.size(); first += kMaxSlBlockEntries) {
    const std::size_t last = std::min(entries.size(), first + kMaxSlBlockEntries);
    ndb::BlockPayload::SLBlock sl{{entries.begin() + static_cast<std::ptrdiff_t>(first),
                                   entries.begin() + static_cast<std::ptrdiff_t>(last)}};
    VELMOR_TRY(bid, write_block(ndb::BlockPayload{std::move(sl)}));
    leaves.push_back({entries[first].nid, bid});
  }
  if (leaves.size() == 1) return std::optional<ndb::BlockBid>{leaves.front().bid};
  if (leaves.size() > kMaxSiBlockEntries) return std::unexpected("too many subnodes for one SIBLOCK");
  VELMOR_TRY(bid, write_block(ndb::BlockPayload{ndb::BlockPayload::SIBlock{std::move(leaves)}}));
  return std::optional<ndb::BlockBid>{bid};
}

// Appends one page, filling in its id and offset here because they are unknown until the space is
// taken. Page ids go up by 1, not by 4 as block ids do.
MakeResult<ndb::Bref<ndb::PageBid>> PstFileWriter::write_page(ndb::Page::Variant page) {
  if (spans_.empty() || spans_.back().free_slots < kPageSlots) {
    VELMOR_TRY_VOID(close_span());
    VELMOR_TRY_VOID(open_span());
  }
  spans_.back().free_slots -= kPageSlots;
  const ndb::Bref<ndb::PageBid> bref{ndb::PageBid{next_page_++}, ndb::ByteIndex{position_}};
  ++unique_;
  std::visit(
      [&bref](auto& p) {
        // Page types without a bid member are accepted too and get just the offset.
        if constexpr (requires { p.bid = bref.bid; }) p.bid = bref.bid;
        p.ib = bref.ib;
      },
      page);
  Bytes bytes;
  if (auto r = ndb::Page{std::move(page)}.write(bytes); !r) return std::unexpected(ndb_text(r.error()));
  VELMOR_TRY_VOID(put(bytes));
  return bref;
}

namespace {

// One B-tree level: (page reference, first key) per page, in key order.
template <class Key>
using Level = std::vector<std::pair<ndb::Bref<ndb::PageBid>, Key>>;

// Writes the intermediate levels above `level` (the leaves) up to a single root and gives the root's reference.
template <class IntermediatePage, class Key, class WritePage>
MakeResult<ndb::Bref<ndb::PageBid>> write_upper_levels(Level<Key> level, WritePage&& write_page) {
  // Each pass groups 20 pages under one, keyed by the first key of its group: 1000 leaves give 50,
  // then 3, then 1 page, the root at level 3. A single leaf skips the loop and is itself the root.
  // The level passed in must not be empty.
  for (std::uint8_t c_level = 1; level.size() > 1; ++c_level) {
    Level<Key> next;
    for (std::size_t first = 0; first < level.size(); first += kIntermediateEntries) {
      const std::size_t last = std::min(level.size(), first + kIntermediateEntries);
      IntermediatePage page;
      page.c_level = c_level;
      for (std::size_t i = first; i < last; ++i) page.entries.push_back({level[i].second, level[i].first});
      VELMOR_TRY(bref, write_page(std::move(page)));
      next.emplace_back(bref, level[first].second);
    }
    level = std::move(next);
  }
  return level.front().first;
}

}  // namespace

// Needs no sort, as blocks_ is already in ascending id order. It copies the reference counts into
// the pages, so no reference may be added after it.
MakeResult<ndb::Bref<ndb::PageBid>> PstFileWriter::write_block_btree() {
  // An empty list would leave write_upper_levels without a first page to return.
  if (blocks_.empty()) return std::unexpected("no block written");
  const auto write = [this](ndb::Page::Variant page) { return write_page(std::move(page)); };
  Level<ndb::BlockBid> level;
  for (std::size_t first = 0; first < blocks_.size(); first += kBlockLeafEntries) {
    const std::size_t last = std::min(blocks_.size(), first + kBlockLeafEntries);
    ndb::Page::BlockBTreeLeaf leaf;
    leaf.entries.assign(blocks_.begin() + static_cast<std::ptrdiff_t>(first),
                        blocks_.begin() + static_cast<std::ptrdiff_t>(last));
    VELMOR_TRY(bref, write_page(std::move(leaf)));
    level.emplace_back(bref, blocks_[first].bref.bid);
  }
  return write_upper_levels<ndb::Page::BlockBTreeIntermediate>(std::move(level), write);
}

MakeResult<ndb::Bref<ndb::PageBid>> PstFileWriter::write_node_btree() {
  if (nodes_.empty()) return std::unexpected("no node written");
  const auto write = [this](ndb::Page::Variant page) { return write_page(std::move(page)); };
  // Leaves and their keys need ascending node ids; entries with equal ids keep the order in which
  // they were added.
  std::stable_sort(nodes_.begin(), nodes_.end(), [](const auto& a, const auto& b) { return a.nid < b.nid; });
  Level<ndb::NodeId> level;
  for (std::size_t first = 0; first < nodes_.size(); first += kNodeLeafEntries) {
    const std::size_t last = std::min(nodes_.size(), first + kNodeLeafEntries);
    ndb::Page::NodeBTreeLeaf leaf;
    leaf.entries.assign(nodes_.begin() + static_cast<std::ptrdiff_t>(first),
                        nodes_.begin() + static_cast<std::ptrdiff_t>(last));
    VELMOR_TRY(bref, write_page(std::move(leaf)));
    level.emplace_back(bref, nodes_[first].nid);
  }
  return write_upper_levels<ndb::Page::NodeBTreeIntermediate>(std::move(level), write);
}

// Completes and closes the file. The B-trees come before the maps because their pages use up slots
// and may open more spans; the header comes last because it needs both roots, the totals and the
// final id counters.
MakeResult<void> PstFileWriter::finish(const std::array<std::uint32_t, 32>& rgnid) {
  // The B-tree pages get a span of their own, so that every page sits on a 512-byte boundary.
  VELMOR_TRY_VOID(close_span());
  VELMOR_TRY_VOID(open_span());
  VELMOR_TRY(bbt, write_block_btree());
  VELMOR_TRY(nbt, write_node_btree());
  // Pads the last span to its full size, which makes the end-of-file offset in the header true.
  VELMOR_TRY_VOID(close_span());

  std::uint64_t free_bytes = 0;
  std::vector<ndb::DensityListEntry> density;
  for (std::size_t n = 0; n < spans_.size(); ++n) {
    const Span& span = spans_[n];
    // Used slots form one run from the start of the span, so their number alone describes the map:
    // with 3952 free, the first 16 are marked as used.
    auto amap = ndb::Page::new_tightly_packed_allocation_map(kSlotsPerSpan - span.free_slots,
                                                             ndb::ByteIndex{span.amap_offset});
    if (!amap) return std::unexpected(ndb_text(amap.error()));
    Bytes bytes;
    if (auto r = amap->write(bytes); !r) return std::unexpected(ndb_text(r.error()));
    VELMOR_TRY_VOID(patch(span.amap_offset, bytes));
    free_bytes += std::uint64_t{span.free_slots} * 64;
    density.push_back({static_cast<std::uint32_t>(n), static_cast<std::uint16_t>(span.free_slots)});
  }
  {
    Bytes bytes;
    // This page takes its id from the same counter, so it has to be made before the header stores
    // the next page id.
    const ndb::Page page{ndb::Page::DensityList{ndb::PageBid{next_page_++}, ndb::ByteIndex{kDensityListOffset}, density}};
    ++unique_;
    if (auto r = page.write(bytes); !r) return std::unexpected(ndb_text(r.error()));
    VELMOR_TRY_VOID(patch(kDensityListOffset, bytes));
  }

  ndb::Header header;
  header.root.ib_amap_last = ndb::ByteIndex{spans_.back().amap_offset};
  header.root.ib_file_eof = ndb::ByteIndex{spans_.back().amap_offset + kSpanSize};
  header.root.cb_amap_free = free_bytes;
  header.root.bref_nbt = nbt;
  header.root.bref_bbt = bbt;
  header.root.f_amap_valid = ndb::AMapValidity::ValidAmap2;
  header.rgnid = rgnid;
  header.bid_next_p = ndb::PageBid{next_page_};
  header.bid_next_b = ndb::BlockBid{next_block_};
  header.dw_unique = unique_;
  header.b_crypt_method.tag = ndb::HeaderBCryptMethod::Tag::Permute;
  Bytes bytes;
  header.write(bytes);
  VELMOR_TRY_VOID(patch(0, bytes));
  // Buffered output can still fail here, so both results count. file_ is emptied so that the
  // destructor does not close the stream again, and the writer cannot be used afterwards.
  const int flushed = std::fflush(file_);
  const int closed = std::fclose(std::exchange(file_, nullptr));
  if (flushed != 0 || closed != 0) return std::unexpected(std::string("write failed: ") + std::strerror(errno));
  return {};
}

// ---- the lists, tables and contexts -------------------------------------------------------------------

namespace {

// A B-tree-on-heap of these records: leaves of up to kBthFanOut records, index items above them; returns
// the header's id (pushed last).
template <class T>
MakeResult<ltp::HeapId> push_bth(ltp::HeapOnNode& heap, const std::vector<T>& records) {
  // Records must arrive sorted by key, since each item is known above just by its first key. 1000
  // records make leaves of 400, 400 and 200 and one index item with three entries, so levels is 1.
  std::vector<ltp::BTreeOnHeapIndexRecord<T>> entries;
  for (std::size_t first = 0; first < records.size(); first += kBthFanOut) {
    const std::size_t last = std::min(records.size(), first + kBthFanOut);
    Bytes item;
    for (std::size_t i = first; i < last; ++i) {
      const auto b = records[i].write();
      item.insert(item.end(), b.begin(), b.end());
    }
    auto id = heap.push_item_on_heap(std::move(item));
    if (!id) return std::unexpected(ltp_text(id.error()));
    entries.push_back({records[first].key(), *id});
  }
  std::uint8_t levels = 0;
  while (entries.size() > 1) {
    std::vector<ltp::BTreeOnHeapIndexRecord<T>> next;
    for (std::size_t first = 0; first < entries.size(); first += kBthFanOut) {
      const std::size_t last = std::min(entries.size(), first + kBthFanOut);
      Bytes item;
      for (std::size_t i = first; i < last; ++i) {
        const auto b = entries[i].write();
        item.insert(item.end(), b.begin(), b.end());
      }
      auto id = heap.push_item_on_heap(std::move(item));
      if (!id) return std::unexpected(ltp_text(id.error()));
      next.push_back({entries[first].key, *id});
    }
    entries = std::move(next);
    ++levels;
  }
  ltp::BTreeOnHeapHeader<T> header;
  // With one leaf the header points straight at it with level 0; with no records the default
  // header is written and no leaf exists.
  if (!entries.empty()) header = {entries.front().hid, levels};
  auto id = heap.push_item_on_heap(header.write());
  if (!id) return std::unexpected(ltp_text(id.error()));
  return *id;
}

std::size_t cell_size(std::uint16_t type) {
  switch (type) {
    case kPtypBoolean:
      return 1;
    case kPtypInteger64:
    case kPtypTime:
      return 8;
    default:
      return 4;  // 32-bit integers, and the HNID of every variable-size value
  }
}

bool variable_size(std::uint16_t type) { return type == kPtypString || type == kPtypBinary; }

}  // namespace

// Builds the heap of a property context. A property's 4-byte field holds the value itself, a heap
// id or a subnode id, depending on type and size. Long values are written to the file during the
// call; the heap chunks are returned for write_built_node. Ids come from the caller's counter, so
// they stay distinct from other subnodes of the same node.
MakeResult<BuiltNode> build_property_context(PstFileWriter& writer, std::vector<Property> properties,
                                             SubnodeIds& subnode_ids) {
  // The B-tree below needs its keys, the property ids, in ascending order.
  std::stable_sort(properties.begin(), properties.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  BuiltNode built;
  ltp::HeapOnNode heap;
  heap.client_signature.tag = ltp::HeapOnNodeClientSignature::Tag::PropertyContext;
  std::vector<ltp::PropertyContextBTreeOnHeapRecord> records;
  for (auto& p : properties) {
    ltp::PropertyContextBTreeOnHeapRecord record;
    record.property_id = ltp::PropertyId{p.id};
    record.property_type = ltp::PropertyType::from_code(p.type);
    std::uint32_t value = 0;
    // The data is already in the file, so it just gets a subnode entry, whatever the size or type.
    if (p.stored_tree) {
      const ndb::NodeId nid = subnode_ids.next();
      built.subnodes.push_back({nid, *p.stored_tree, std::nullopt});
      value = nid.value;
    } else if (p.type == kPtypInteger32 || p.type == kPtypBoolean) {
      // Packs up to four bytes, lowest first; missing ones count as 0, so an empty integer or
      // Boolean still gets a record with value 0.
      for (std::size_t i = 0; i < 4 && i < p.value.size(); ++i) value |= std::uint32_t{p.value[i]} << (8 * i);
    } else if (p.value.empty()) {
      // An empty value of another type is left out entirely: the context has no record for that
      // property.
      continue;
    } else if (p.value.size() <= kMaxHeapItem) {
      auto id = heap.push_item_on_heap(std::move(p.value));
      if (!id) return std::unexpected(ltp_text(id.error()));
      value = id->to_u32();
    } else {
      // Too long for a heap item: the value gets its own data tree, and the record holds the id of
      // the subnode.
      const ndb::NodeId nid = subnode_ids.next();
      VELMOR_TRY(bid, writer.write_bytes(p.value));
      built.subnodes.push_back({nid, bid, std::nullopt});
      value = nid.value;
    }
    record.value = {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16), std::uint8_t(value >> 24)};
    records.push_back(record);
  }
  if (records.size() > kBthFanOut) return std::unexpected("too many properties for one BTH leaf");
  VELMOR_TRY(root, push_bth(heap, records));
  heap.hid_user_root = root;
  auto chunks = heap.write();
  if (!chunks) return std::unexpected(ltp_text(chunks.error()));
  built.chunks = std::move(*chunks);
  return built;
}

MakeResult<BuiltNode> build_table_context(PstFileWriter& writer, const std::vector<Column>& columns,
                                          const std::vector<Row>& rows, SubnodeIds& subnode_ids) {
  return build_table_context(
      writer, columns, rows.size(), [&rows](std::size_t i) { return rows[i]; }, subnode_ids);
}

MakeResult<BuiltNode> build_table_context(PstFileWriter& writer, const std::vector<Column>& columns,
                                          std::size_t row_count, const RowSource& row_at, SubnodeIds& subnode_ids) {
  // Bytes 0 to 3 of a row are the row id, so this column has to be placed at offset 0; the sort
  // below leaves it there.
  if (columns.empty() || columns.front().id != 0x67F2) return std::unexpected("the row id column must come first");
  // Cells by size: 8 and 4 bytes first (the row id at 0), then 2, then 1; the existence bits last.
  ltp::TableContextInfo info;
  std::vector<std::size_t> order(columns.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin() + 1, order.end(), [&](std::size_t a, std::size_t b) {
    return cell_size(columns[a].type) > cell_size(columns[b].type);
  });
  std::vector<ltp::TableContextColumnDescription> placed(columns.size());
  std::uint16_t offset = 0;
  // Offsets follow the sorted order while placed keeps the caller's. Row id, Boolean and time
  // columns get offsets 0, 12 and 4; rgib becomes 12, 12, 13 and, with one byte of existence bits,
  // 14, the row length.
  for (const std::size_t i : order) {
    const auto size = static_cast<std::uint8_t>(cell_size(columns[i].type));
    placed[i] = {(std::uint32_t{columns[i].id} << 16) | columns[i].type, offset, size, static_cast<std::uint8_t>(i)};
    offset = static_cast<std::uint16_t>(offset + size);
    if (size >= 4) info.rgib[0] = offset;
  }
  info.rgib[1] = info.rgib[0];
  for (const std::size_t i : order) {
    if (placed[i].cb_data == 2) info.rgib[1] = static_cast<std::uint16_t>(placed[i].ib_data + 2);
  }
  info.rgib[2] = offset;
  const std::size_t ceb_size = (columns.size() + 7) / 8;
  info.rgib[3] = static_cast<std::uint16_t>(offset + ceb_size);
  info.columns = placed;

  ltp::HeapOnNode heap;
  heap.client_signature.tag = ltp::HeapOnNodeClientSignature::Tag::TableContext;
  // Equal variable-size values share a heap item: items by a hash of their bytes, compared in full.
  std::unordered_multimap<std::uint64_t, ltp::HeapId> shared;
  // 64-bit FNV-1a. Two values with the same hash cost an extra comparison but are never mixed up.
  auto hash_of = [](const Bytes& b) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (const auto c : b) h = (h ^ c) * 0x100000001B3ull;
    return h;
  };
  ltp::TableContextMatrix matrix;
  for (std::size_t r = 0; r < row_count; ++r) {
    // Rows are fetched one at a time, so a row source can make them on demand; the packed rows do
    // stay in memory until the matrix is written.
    const Row row = row_at(r);
    Bytes bytes(info.rgib[3], 0);
    for (std::size_t c = 0; c < columns.size() && c < row.cells.size(); ++c) {
      const Bytes& cell = row.cells[c];
      // An empty cell, like one missing at the end of a short row, leaves zeros and a clear
      // existence bit.
      if (cell.empty()) continue;
      const auto& column = placed[c];
      Bytes stored = cell;
      if (variable_size(columns[c].type)) {
        if (cell.size() > kMaxHeapItem) return std::unexpected("table cell too long for the heap");
        const std::uint64_t hash = hash_of(cell);
        std::optional<ltp::HeapId> found;
        for (auto [it, end] = shared.equal_range(hash); it != end && !found; ++it) {
          const auto item = heap.get_item(it->second);
          if (item && std::equal(item->begin(), item->end(), cell.begin(), cell.end())) found = it->second;
        }
        if (!found) {
          auto id = heap.push_item_on_heap(cell);
          if (!id) return std::unexpected(ltp_text(id.error()));
          shared.emplace(hash, *id);
          found = *id;
        }
        // The row holds just the 4-byte heap id of a string or binary value.
        stored = le32(found->to_u32());
      }
      // Pads or cuts the value to the width of the column, so the copy cannot run into the next
      // cell.
      stored.resize(column.cb_data, 0);
      std::copy(stored.begin(), stored.end(), bytes.begin() + column.ib_data);
      // Existence bits start at the highest bit of each byte and go by the caller's column order,
      // not by offset: column 9 is 0x40 in the second byte.
      bytes[offset + column.i_bit / 8] |= static_cast<std::uint8_t>(0x80 >> (column.i_bit % 8));
    }
    const Bytes id = le32(row.row_id);
    // Written after the cells, so row_id wins over whatever the first cell held.
    std::copy(id.begin(), id.end(), bytes.begin());
    // A repeated row id replaces the earlier row, so ids must be unique for all rows to survive.
    matrix.rows.insert_or_assign(row.row_id, std::move(bytes));
  }
  auto written = matrix.write(info);
  if (!written) return std::unexpected(ltp_text(written.error()));
  auto& [row_ids, matrix_chunks] = *written;
  BuiltNode built;
  // The matrix has three places: none without rows, a heap item if it is one small chunk,
  // otherwise a subnode. write_chunks is used for the last because it keeps the chunk borders that
  // the matrix chose.
  if (matrix_chunks.empty()) {
    info.hnid_rows.reset();
  } else if (matrix_chunks.size() == 1 && matrix_chunks.front().size() <= kMaxHeapItem) {
    auto id = heap.push_item_on_heap(matrix_chunks.front());
    if (!id) return std::unexpected(ltp_text(id.error()));
    info.hnid_rows = ltp::HeapOrNodeId{*id};
  } else {
    const ndb::NodeId nid = subnode_ids.next();
    VELMOR_TRY(bid, writer.write_chunks(matrix_chunks));
    built.subnodes.push_back({nid, bid, std::nullopt});
    info.hnid_rows = ltp::HeapOrNodeId{nid};
  }
  VELMOR_TRY(index_root, push_bth(heap, row_ids));
  info.hid_row_index = index_root;
  // The table info is serialized here, so the row index and the matrix location must be set
  // before. Its id becomes the heap's root, and the heap is written after this last item.
  auto info_id = heap.push_item_on_heap(info.write());
  if (!info_id) return std::unexpected(ltp_text(info_id.error()));
  heap.hid_user_root = *info_id;
  auto chunks = heap.write();
  if (!chunks) return std::unexpected(ltp_text(chunks.error()));
  built.chunks = std::move(*chunks);
  return built;
}

// Stores a built context and returns its data and subnode block ids, in that order, for the node's
// entry. Extra subnodes may come in any order, but their ids must differ from those made by the
// builder. The subnode id is empty if there are none.
MakeResult<std::pair<std::optional<ndb::BlockBid>, std::optional<ndb::BlockBid>>> write_built_node(
    PstFileWriter& writer, BuiltNode node, std::vector<ndb::SubnodeLeafEntry> more_subnodes) {
  node.subnodes.insert(node.subnodes.end(), more_subnodes.begin(), more_subnodes.end());
  VELMOR_TRY(sub, writer.write_subnodes(std::move(node.subnodes)));
  VELMOR_TRY(data, writer.write_chunks(node.chunks));
  return std::pair{data, sub};
}

}  // namespace velmor::bench
