/*
 * Parses and writes 512-byte pages, each 496 data bytes followed by a 16-byte trailer, and
 * collects the leaf entries of the B-trees made of them. Page::read checks the trailer's type
 * bytes and hands the data to the parser for that type; Page::write runs the other way and
 * computes the CRC once the data bytes are in place. The searches all go through BTreeWalk, which
 * calls Page::read for each page it reaches and follows the offsets in intermediate entries. A
 * walk moves the caller's reader, so its position afterwards is not meaningful.
 */
#include "file_format/pst/utf8/ndb/page.hpp"

#include <algorithm>
#include <span>
#include <unordered_set>

#include "file_format/pst/utf8/ndb/algorithm.hpp"
#include "file_format/pst/writing_head.hpp"
#include "util/try.hpp"

namespace velmor::file_format::pst::utf8::ndb {

namespace {

// These are the type bytes that a trailer carries twice. They run without a gap from 0x80 to 0x86,
// and the range test in is_page_type depends on that.
constexpr std::uint8_t kBlockBTreeType = 0x80;
constexpr std::uint8_t kNodeBTreeType = 0x81;
constexpr std::uint8_t kFreeMapType = 0x82;
constexpr std::uint8_t kPageMapType = 0x83;
constexpr std::uint8_t kAllocationMapType = 0x84;
constexpr std::uint8_t kFreePageMapType = 0x85;
constexpr std::uint8_t kDensityListType = 0x86;

// Entries stand cb_ent bytes apart, which may be more than Entry::kSize; the surplus after each
// one is skipped. The caller must have checked that cb_ent is at least Entry::kSize, since the
// unsigned subtraction would wrap otherwise.
template <class Entry>
NdbResult<std::vector<Entry>> read_entries(std::span<const std::uint8_t> rgentries, std::uint8_t c_ent,
                                           std::uint8_t cb_ent) {
  auto reader = ReadingHead::over_borrowed(rgentries);
  std::vector<Entry> entries;
  entries.reserve(c_ent);
  for (std::size_t i = 0; i < c_ent; ++i) {
    VELMOR_TRY(entry, Entry::read(reader));
    entries.push_back(entry);
    VELMOR_TRY_VOID(ndb_io(reader.skip(cb_ent - Entry::kSize)));
  }
  return entries;
}

// The four descriptive bytes sit behind the 488 entry bytes, so they are read first and the
// entries are parsed afterwards from a span that ends before them. Level 0 marks a leaf; together
// with ptype it picks one of the four entry layouts.
NdbResult<Page> read_btree_page(std::span<const std::uint8_t> data, std::uint8_t ptype, PageBid bid, ByteIndex ib) {
  auto reader = ReadingHead::over_borrowed(data);
  VELMOR_TRY_VOID(ndb_io(reader.skip(kBTreeEntriesSize)));
  VELMOR_TRY(c_ent, ndb_io(reader.next_byte()));
  VELMOR_TRY_VOID(ndb_io(reader.skip(1)));  // cEntMax
  VELMOR_TRY(cb_ent, ndb_io(reader.next_byte()));
  VELMOR_TRY(c_level, ndb_io(reader.next_byte()));
  const auto rgentries = data.first(kBTreeEntriesSize);
  const bool leaf = c_level == 0;
  // Node leaf entries take 32 bytes and the other three kinds 24. This check has to come before
  // read_entries, which subtracts the entry size from cb_ent.
  const std::size_t minimum = (ptype == kNodeBTreeType && leaf) ? NodeBTreeLeafEntry::kSize : std::size_t{24};
  if (cb_ent < minimum) return std::unexpected(NdbError::Kind::PageBadCBEntValue);

  if (ptype == kNodeBTreeType) {
    if (leaf) {
      VELMOR_TRY(entries, read_entries<NodeBTreeLeafEntry>(rgentries, c_ent, cb_ent));
      return Page{Page::NodeBTreeLeaf{cb_ent, bid, ib, std::move(entries)}};
    }
    VELMOR_TRY(entries, read_entries<NodeBTreeIntermediateEntry>(rgentries, c_ent, cb_ent));
    return Page{Page::NodeBTreeIntermediate{c_level, cb_ent, bid, ib, std::move(entries)}};
  }
  if (leaf) {
    VELMOR_TRY(entries, read_entries<BlockBTreeLeafEntry>(rgentries, c_ent, cb_ent));
    return Page{Page::BlockBTreeLeaf{cb_ent, bid, ib, std::move(entries)}};
  }
  VELMOR_TRY(entries, read_entries<BlockBTreeIntermediateEntry>(rgentries, c_ent, cb_ent));
  return Page{Page::BlockBTreeIntermediate{c_level, cb_ent, bid, ib, std::move(entries)}};
}

NdbResult<Page> read_density_list(std::span<const std::uint8_t> data, PageBid bid, ByteIndex ib) {
  auto reader = ReadingHead::over_borrowed(data);
  VELMOR_TRY_VOID(ndb_io(reader.skip(1)));  // bFlags
  VELMOR_TRY(c_ent, ndb_io(reader.next_byte()));
  VELMOR_TRY_VOID(ndb_io(reader.skip(2 + 4)));  // wPadding, ulCurrentPage
  Page::DensityList list{bid, ib, {}};
  list.entries.reserve(c_ent);
  for (std::size_t i = 0; i < c_ent; ++i) {
    VELMOR_TRY(v, ndb_io(reader.next_little_endian_4bytes()));
    // The low 20 bits are the page number and the high 12 the free slots: 0x00500003 is page 3
    // with 5 free slots.
    list.entries.push_back({v & 0xFFFFF, static_cast<std::uint16_t>(v >> 20)});
  }
  return Page{std::move(list)};
}

// Page::read relies on this test: its switch names six types and leaves the density list to the
// default case.
bool is_page_type(std::uint8_t b) { return b >= kBlockBTreeType && b <= kDensityListType; }

// The entries of a B-tree page, padded to 488 bytes, then cEnt, cEntMax, cbEnt, cLevel and dwPadding.
template <class Entry>
NdbResult<void> write_btree_data(WritingHead& out, const std::vector<Entry>& entries, std::uint8_t cb_ent,
                                 std::uint8_t c_level) {
  // Besides rejecting entries that would not fit their stride, this keeps a zero cb_ent away from
  // the division below.
  if (cb_ent < Entry::kSize) return std::unexpected(NdbError::Kind::PageBadCBEntValue);
  const std::size_t capacity = kBTreeEntriesSize / cb_ent;
  if (entries.size() > capacity) return std::unexpected(NdbError::Kind::PstBuilderBlockIsTooLarge);
  for (const auto& entry : entries) {
    entry.write(out.bytes());
    out.next_zeros(cb_ent - Entry::kSize);
  }
  // Fills the unused entry places and the remainder that no entry fits in. With cb_ent 32 the
  // capacity is 15 and the remainder 8, so 3 entries (96 bytes) are followed by 12 * 32 + 8 = 392
  // zeros, 488 in all.
  out.next_zeros((capacity - entries.size()) * cb_ent + kBTreeEntriesSize % cb_ent);
  out.next_byte(static_cast<std::uint8_t>(entries.size()));
  out.next_byte(static_cast<std::uint8_t>(capacity));
  out.next_byte(cb_ent);
  out.next_byte(c_level);
  out.next_zeros(4);
  return {};
}

// Must be called when exactly kPageDataSize bytes have been appended since data_start. The trailer
// adds 1 + 1 + 2 + 4 + 8 = 16 bytes, which completes the 512.
void write_trailer(WritingHead& out, std::size_t data_start, std::uint8_t ptype, std::uint16_t w_sig,
                   std::uint64_t bid) {
  // This span points into the output vector, so the CRC is taken before anything more is appended:
  // growth could reallocate the vector and leave the span dangling.
  const std::span<const std::uint8_t> data(out.bytes().data() + data_start, kPageDataSize);
  const std::uint32_t crc = compute_cyclic_redundancy_check(data);
  out.next_byte(ptype);
  out.next_byte(ptype);
  out.next_little_endian_2bytes(w_sig);
  out.next_little_endian_4bytes(crc);
  out.next_little_endian_8bytes(bid);
}

// The walk shared by both forms: pre-order, children in entry order, with every page visited at most once.
// Each leaf page of the walk's kind gives its entries to `sink`, in walk order.
template <class LeafEntry>
class BTreeWalk {
 public:
  // Both arguments are held by reference and must outlive the walk.
  BTreeWalk(ReadingHead& reader, const LeafSink<LeafEntry>& sink) : reader_(reader), sink_(sink) {}

  // The page limit comes from the source size: 10240 bytes allow 20 pages. The visited set is not
  // cleared here, so an object serves a single run.
  NdbResult<void> run(ByteIndex root) {
    VELMOR_TRY(size, ndb_io(reader_.source_size()));
    max_pages_ = size / kPageSize;
    return visit(root, 0);
  }

 private:
  // The root has depth 0, so the deepest page accepted is at depth 31. The offset is recorded
  // before the page is read, which lets a page that names itself or an ancestor as a child be
  // caught on the second arrival.
  NdbResult<void> visit(ByteIndex ib, std::size_t depth) {
    // A cycle, a page shared by two parents, or a chain deeper or longer than a file can hold.
    if (depth >= kMaxBTreeDepth || !visited_.insert(ib.value).second)
      return std::unexpected(NdbError::Kind::PageBadCBEntValue);
    // The whole recursion shares one reader, and visiting a child leaves it somewhere else, so
    // each visit seeks for itself.
    VELMOR_TRY_VOID(ib.seek_from_start(reader_));
    VELMOR_TRY(page, Page::read(reader_, ib));
    // Offsets need not be multiples of 512, so overlapping pages could all count as different in
    // the visited set. Comparing the count with what the source can hold bounds the walk in that
    // case too.
    if (visited_.size() > max_pages_) return std::unexpected(NdbError::Kind::PageBadCBEntValue);
    std::vector<ByteIndex> children;
    if (auto* p = std::get_if<Page::NodeBTreeIntermediate>(&page.value)) {
      for (const auto& e : p->entries) children.push_back(e.bref.ib);
    } else if (auto* p = std::get_if<Page::BlockBTreeIntermediate>(&page.value)) {
      // The leaf kind is chosen at compile time because the sink accepts a single entry type. A
      // leaf of the other tree, or a page that is not a B-tree page, falls through with no
      // children and ends this branch without an error.
      for (const auto& e : p->entries) children.push_back(e.bref.ib);
    } else if constexpr (std::is_same_v<LeafEntry, NodeBTreeLeafEntry>) {
      if (auto* p = std::get_if<Page::NodeBTreeLeaf>(&page.value)) sink_(p->entries);
    } else {
      if (auto* p = std::get_if<Page::BlockBTreeLeaf>(&page.value)) sink_(p->entries);
    }
    // Children are followed by offset alone; their keys play no part, since the walk wants the
    // entire tree and not one entry. The first failure stops the remaining siblings as well.
    for (const auto child : children) VELMOR_TRY_VOID(visit(child, depth + 1));
    return {};
  }

  ReadingHead& reader_;
  const LeafSink<LeafEntry>& sink_;
  std::unordered_set<std::uint64_t> visited_;
  std::uint64_t max_pages_ = 0;
};

// Entries are added behind whatever `out` already holds. If the walk fails partway, those from
// earlier leaves stay in it, so a caller should look at the result before using the vector.
template <class LeafEntry>
NdbResult<void> walk_into(ReadingHead& reader, ByteIndex ib, std::vector<LeafEntry>& out) {
  const LeafSink<LeafEntry> append = [&out](std::span<const LeafEntry> entries) {
    out.insert(out.end(), entries.begin(), entries.end());
  };
  return BTreeWalk<LeafEntry>(reader, append).run(ib);
}

}  // namespace

// Folds bits 16 to 31 of x onto bits 0 to 15; bits from 32 up have no effect. For ib 0x4400 and
// bid 0x10002, x is 0x14402 and the result is 0x4402 XOR 1 = 0x4403.
std::uint16_t compute_signature(std::uint64_t ib, std::uint64_t bid) {
  const std::uint64_t x = ib ^ bid;
  return static_cast<std::uint16_t>(((x >> 16) ^ x) & 0xFFFF);
}

NdbResult<NodeBTreeLeafEntry> NodeBTreeLeafEntry::read(ReadingHead& reader) {
  VELMOR_TRY(nid, NodeId::read_8bytes(reader));
  VELMOR_TRY(bid_data, BlockBid::read(reader));
  VELMOR_TRY(bid_sub, BlockBid::read(reader));
  VELMOR_TRY(nid_parent, NodeId::read_4bytes(reader));
  VELMOR_TRY_VOID(ndb_io(reader.skip(4)));  // dwPadding
  NodeBTreeLeafEntry entry;
  entry.nid = nid;
  entry.bid_data = optional_bid(bid_data);
  entry.bid_sub = optional_bid(bid_sub);
  // A stored parent of 0 means there is none; write turns the missing value back into 0.
  if (nid_parent.value != 0) entry.nid_parent = nid_parent;
  return entry;
}

// The fields must keep the order and widths that read expects, 32 bytes in total. The id's upper
// four bytes and the padding are written as zeros, whatever the source entry had there.
void NodeBTreeLeafEntry::write(std::vector<std::uint8_t>& vector) const {
  WritingHead out(vector);
  out.next_little_endian_8bytes(nid.value);
  out.next_little_endian_8bytes(bid_data ? bid_data->value : 0);
  out.next_little_endian_8bytes(bid_sub ? bid_sub->value : 0);
  out.next_little_endian_4bytes(nid_parent ? nid_parent->value : 0);
  out.next_zeros(4);
}

NdbResult<BlockBTreeLeafEntry> BlockBTreeLeafEntry::read(ReadingHead& reader) {
  VELMOR_TRY(bref, Bref<BlockBid>::read(reader));
  VELMOR_TRY(cb, ndb_io(reader.next_little_endian_2bytes()));
  VELMOR_TRY(c_ref, ndb_io(reader.next_little_endian_2bytes()));
  VELMOR_TRY_VOID(ndb_io(reader.skip(4)));  // dwPadding
  return BlockBTreeLeafEntry{bref, cb, c_ref};
}

// The block's bid goes before its offset, and the padding brings the entry to kSize, on which the
// spacing in write_btree_data counts.
void BlockBTreeLeafEntry::write(std::vector<std::uint8_t>& vector) const {
  WritingHead out(vector);
  out.next_little_endian_8bytes(bref.bid.value);
  out.next_little_endian_8bytes(bref.ib.value);
  out.next_little_endian_2bytes(cb);
  out.next_little_endian_2bytes(c_ref);
  out.next_zeros(4);
}

NdbResult<NodeBTreeIntermediateEntry> NodeBTreeIntermediateEntry::read(ReadingHead& reader) {
  VELMOR_TRY(btkey, NodeId::read_8bytes(reader));
  VELMOR_TRY(bref, Bref<PageBid>::read(reader));
  return NodeBTreeIntermediateEntry{btkey, bref};
}

void NodeBTreeIntermediateEntry::write(std::vector<std::uint8_t>& vector) const {
  WritingHead out(vector);
  out.next_little_endian_8bytes(btkey.value);
  out.next_little_endian_8bytes(bref.bid.value);
  out.next_little_endian_8bytes(bref.ib.value);
}

NdbResult<BlockBTreeIntermediateEntry> BlockBTreeIntermediateEntry::read(ReadingHead& reader) {
  VELMOR_TRY(btkey, BlockBid::read(reader));
  VELMOR_TRY(bref, Bref<PageBid>::read(reader));
  return BlockBTreeIntermediateEntry{btkey, bref};
}

void BlockBTreeIntermediateEntry::write(std::vector<std::uint8_t>& vector) const {
  WritingHead out(vector);
  out.next_little_endian_8bytes(btkey.value);
  out.next_little_endian_8bytes(bref.bid.value);
  out.next_little_endian_8bytes(bref.ib.value);
}

// Consumes the full 512 bytes before interpreting the data, as the type that decides the layout
// comes only in the trailer.
NdbResult<Page> Page::read(ReadingHead& reader, ByteIndex ib) {
  std::array<std::uint8_t, kPageDataSize> data{};
  VELMOR_TRY_VOID(ndb_io(reader.next_bytes_into(data)));
  VELMOR_TRY(ptype, ndb_io(reader.next_byte()));
  if (!is_page_type(ptype)) return std::unexpected(NdbError::Kind::UnknownPageType);
  VELMOR_TRY(ptype_repeat, ndb_io(reader.next_byte()));
  if (!is_page_type(ptype_repeat)) return std::unexpected(NdbError::Kind::UnknownPageType);
  VELMOR_TRY_VOID(ndb_io(reader.skip(2 + 4)));  // wSig, dwCRC
  VELMOR_TRY(bid, PageBid::read(reader));
  // Both bytes have passed the range test by now, so 0x80 followed by 0x81 is a mismatch, while
  // 0x80 followed by 0x20 has already given UnknownPageType.
  if (ptype != ptype_repeat) return std::unexpected(NdbError::Kind::PageTrailerTypeMismatch);

  switch (ptype) {
    case kBlockBTreeType:
    case kNodeBTreeType:
      return read_btree_page(data, ptype, bid, ib);
    case kAllocationMapType:
      return Page{AllocationMap{ib, {data.begin(), data.end()}}};
    case kPageMapType:
      // For the page map, free map and free page map only the offset is kept. Their data bytes are
      // dropped, and write fills them with 0xFF.
      return Page{PageMap{ib}};
    case kFreeMapType:
      return Page{FreeMap{ib}};
    case kFreePageMapType:
      return Page{FreePageMap{ib}};
    default:
      return read_density_list(data, bid, ib);
  }
}

NdbResult<void> Page::depth_first_search(ReadingHead& reader, ByteIndex ib, std::vector<NodeBTreeLeafEntry>& out) {
  return walk_into(reader, ib, out);
}

NdbResult<void> Page::depth_first_search(ReadingHead& reader, ByteIndex ib, std::vector<BlockBTreeLeafEntry>& out) {
  return walk_into(reader, ib, out);
}

// The sink forms hand over one leaf page at a time, so a caller can build its own index without
// first holding the whole tree in a vector. The span refers to the page being visited and is valid
// only during the call.
NdbResult<void> Page::depth_first_search(ReadingHead& reader, ByteIndex ib, const LeafSink<NodeBTreeLeafEntry>& sink) {
  return BTreeWalk<NodeBTreeLeafEntry>(reader, sink).run(ib);
}

NdbResult<void> Page::depth_first_search(ReadingHead& reader, ByteIndex ib, const LeafSink<BlockBTreeLeafEntry>& sink) {
  return BTreeWalk<BlockBTreeLeafEntry>(reader, sink).run(ib);
}

// The result keeps walk order and any repeated keys; on failure the partly filled vector is
// discarded and the error alone is returned.
NdbResult<std::vector<NodeBTreeLeafEntry>> Page::node_btree(ReadingHead& reader, const Header& header) {
  std::vector<NodeBTreeLeafEntry> out;
  VELMOR_TRY_VOID(depth_first_search(reader, header.root.bref_nbt.ib, out));
  return out;
}

NdbResult<std::vector<BlockBTreeLeafEntry>> Page::block_btree(ReadingHead& reader, const Header& header) {
  std::vector<BlockBTreeLeafEntry> out;
  VELMOR_TRY_VOID(depth_first_search(reader, header.root.bref_bbt.ib, out));
  return out;
}

// Slots are marked from the highest bit of each byte down. For n = 20 there are two 0xFF bytes,
// then 0xFF00 >> 4 cut to 0xF0 for the last four slots, then zeros. When n is a multiple of 8 the
// extra byte is 0, and a full map of 3968 slots needs none.
NdbResult<Page> Page::new_tightly_packed_allocation_map(std::size_t n, ByteIndex ib) {
  if (n > kAllocationMapSlots) return std::unexpected(NdbError::Kind::PstBuilderBlockIsTooLarge);
  std::vector<std::uint8_t> data(n / 8, 0xFF);
  if (n < kAllocationMapSlots) data.push_back(static_cast<std::uint8_t>(0xFF00 >> (n % 8)));
  data.resize(kPageDataSize, 0);
  return Page{AllocationMap{ib, std::move(data)}};
}

// The generic lambda requires every alternative of the variant to have an `ib` member.
ByteIndex Page::ib() const {
  return std::visit([](const auto& page) { return page.ib; }, value);
}

// The page goes behind any bytes already in the vector, so `start` marks both where the CRC begins
// and where to cut back on failure. Returns inside the visitor leave only the lambda, which is how
// errors reach that cut.
NdbResult<void> Page::write(std::vector<std::uint8_t>& vector) const {
  const std::size_t start = vector.size();
  WritingHead out(vector);
  auto result = std::visit(
      [&](const auto& page) -> NdbResult<void> {
        using T = std::decay_t<decltype(page)>;
        if constexpr (std::is_same_v<T, NodeBTreeIntermediate>) {
          // c_level is written as held and should not be 0 here, because read takes level 0 for a
          // leaf and would parse the entries with the leaf layout.
          VELMOR_TRY_VOID(write_btree_data(out, page.entries, page.cb_ent, page.c_level));
          write_trailer(out, start, kNodeBTreeType, compute_signature(page.ib.value, page.bid.value), page.bid.value);
        } else if constexpr (std::is_same_v<T, NodeBTreeLeaf>) {
          VELMOR_TRY_VOID(write_btree_data(out, page.entries, page.cb_ent, 0));
          write_trailer(out, start, kNodeBTreeType, compute_signature(page.ib.value, page.bid.value), page.bid.value);
        } else if constexpr (std::is_same_v<T, BlockBTreeIntermediate>) {
          VELMOR_TRY_VOID(write_btree_data(out, page.entries, page.cb_ent, page.c_level));
          write_trailer(out, start, kBlockBTreeType, compute_signature(page.ib.value, page.bid.value), page.bid.value);
        } else if constexpr (std::is_same_v<T, BlockBTreeLeaf>) {
          VELMOR_TRY_VOID(write_btree_data(out, page.entries, page.cb_ent, 0));
          write_trailer(out, start, kBlockBTreeType, compute_signature(page.ib.value, page.bid.value), page.bid.value);
        } else if constexpr (std::is_same_v<T, AllocationMap>) {
          if (page.data.size() > kPageDataSize) return std::unexpected(NdbError::Kind::PstBuilderBlockIsTooLarge);
          out.next_bytes(page.data);
          // Map data shorter than 496 bytes is filled with zeros, so the slots it leaves out count
          // as free.
          out.next_zeros(kPageDataSize - page.data.size());
          write_trailer(out, start, kAllocationMapType, 0, page.ib.value);
        } else if constexpr (std::is_same_v<T, DensityList>) {
          auto entries = page.entries;
          // Sorting upwards and then reversing puts the most free slots first and also turns equal
          // entries around: pages 1, 2, 3 with 5, 9, 5 free slots come out as 2, 3, 1. The order
          // decides which entries survive the cut to 119.
          std::stable_sort(entries.begin(), entries.end(),
                           [](const auto& a, const auto& b) { return a.free_slots < b.free_slots; });
          std::reverse(entries.begin(), entries.end());
          if (entries.size() > kDensityListMaxEntries) entries.resize(kDensityListMaxEntries);
          out.next_byte(0x01);  // bFlags
          out.next_byte(static_cast<std::uint8_t>(entries.size()));
          out.next_zeros(6);  // wPadding, ulCurrentPage
          // The mask keeps an oversized page number from spilling into the free slot bits.
          for (const auto& e : entries)
            out.next_little_endian_4bytes(static_cast<std::uint32_t>(e.free_slots) << 20 | (e.page_number & 0xFFFFF));
          // Room for 119 entries is always filled, plus 12 bytes: with 2 entries, 8 header bytes +
          // 8 + 117 * 4 + 12 = 496.
          out.next_zeros((kDensityListMaxEntries - entries.size()) * 4 + 12);
          write_trailer(out, start, kDensityListType, compute_signature(page.ib.value, page.bid.value), page.bid.value);
        } else {
          // The three remaining map kinds differ only in their type byte. A new alternative with
          // an `ib` but no branch of its own would land here and be written as a page map.
          std::uint8_t ptype = kPageMapType;
          if constexpr (std::is_same_v<T, FreeMap>) ptype = kFreeMapType;
          if constexpr (std::is_same_v<T, FreePageMap>) ptype = kFreePageMapType;
          std::vector<std::uint8_t> ones(kPageDataSize, 0xFF);
          out.next_bytes(ones);
          write_trailer(out, start, ptype, 0, page.ib.value);
        }
        return {};
      },
      value);
  // Removes whatever a failed branch appended, leaving the caller's earlier bytes as they were.
  if (!result) vector.resize(start);
  return result;
}

}  // namespace velmor::file_format::pst::utf8::ndb
