/*
 * Turns a node's data chunks into a heap addressed by id, allocates and edits items there, and
 * lays the heap out as chunks again. HeapItems keeps a sorted entry list over one byte store,
 * while HeapOnNode adds the block totals that decide where a new item fits. Reading checks a page
 * map before its chunk is adopted and drops the stored fill levels. Writing works the levels out
 * again from the totals, for all blocks first, because a header also describes blocks after its
 * own. Here read and push_item_on_heap update totals and items together; set_item and drain_item
 * change the items alone.
 */
#include "file_format/pst/utf8/ltp/heap_on_node.hpp"

#include <algorithm>

#include "file_format/pst/utf8/ltp/heap_on_node_block.hpp"
#include "file_format/pst/utf8/ltp/heap_on_node_map_page.hpp"
#include "util/try.hpp"

namespace velmor::file_format::pst::utf8::ltp {

namespace {

// HeapOnNodeHeaderRecordPayload::write_after_ib_hnpm writes the same byte as a literal, so the two
// must stay equal for a written heap to be readable.
constexpr std::uint8_t kHeapSignature = 0xEC;
constexpr std::size_t kMaxBlocks = 0x10000;  // the block index has 16 bits

std::size_t header_size(std::size_t block_index) {
  return HeapOnNodeHeaderRecordPayload::header_size_of_block(block_index);
}

// The pad byte an odd total needs. Header sizes (12, 2 and 66) are even, so the parity of the item
// bytes alone tells whether the page map would start at an odd offset.
std::uint64_t parity(std::uint64_t n) { return n % 2; }

// Free bytes of a block after its items and page map, from its recorded totals; 0 when overfull.
std::int64_t free_bytes(std::size_t block_index, const HeapOnNodeBlockInfo& info) {
  // For block 0 with 3 items of 101 bytes in all: 12 + 101 + 1 + 4 + 8 = 126 used, so 8050 are
  // free.
  const std::uint64_t used =
      header_size(block_index) + info.byte_total + parity(info.byte_total) + 4 + 2 * (info.item_count + 1);
  // The totals are tested on their own as well, because a huge one could wrap the unsigned sum
  // round to a small value.
  if (info.byte_total > kMaxHeapBlockSize || info.item_count > kMaxHeapBlockSize || used >= kMaxHeapBlockSize) {
    return 0;
  }
  return static_cast<std::int64_t>(kMaxHeapBlockSize - used);
}

}  // namespace

// Works in place when the new bytes fit the entry's current size, else appends. The bytes must not
// be a view into store_, since appending may reallocate it.
void HeapItems::insert_or_assign(HeapId id, std::span<const std::uint8_t> bytes) {
  Entry* entry = find_entry(id);
  if (entry != nullptr && bytes.size() <= entry->size) {
    std::copy(bytes.begin(), bytes.end(), store_.begin() + static_cast<std::ptrdiff_t>(entry->begin));
    entry->size = bytes.size();
    return;
  }
  const std::size_t begin = store_.size();
  store_.insert(store_.end(), bytes.begin(), bytes.end());
  if (entry != nullptr) {
    *entry = {id, begin, bytes.size()};
    return;
  }
  const auto at = std::lower_bound(entries_.begin(), entries_.end(), id,
                                   [](const Entry& e, HeapId k) { return e.id < k; });
  // Inserting at the lower bound keeps entries_ sorted, which the binary search in find_entry
  // depends on.
  entries_.insert(at, Entry{id, begin, bytes.size()});
}

std::optional<std::vector<std::uint8_t>> HeapItems::drain(HeapId id) {
  Entry* entry = find_entry(id);
  if (entry == nullptr) return std::nullopt;
  const auto bytes = bytes_of(*entry);
  std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
  // Only the size is cleared, so the room is forgotten too: a later non-empty assignment to this
  // id goes to the end of the store.
  entry->size = 0;
  return out;
}

std::size_t HeapItems::adopt(std::vector<std::uint8_t> chunk) {
  // The first chunk becomes the store, unless room was made for several.
  if (store_.capacity() == 0) {
    store_ = std::move(chunk);
    return 0;
  }
  // Item offsets count from the start of their own chunk, so the caller adds this base. After a
  // first chunk of 8176 bytes, the second one gets base 8176.
  const std::size_t base = store_.size();
  store_.insert(store_.end(), chunk.begin(), chunk.end());
  return base;
}

bool HeapItems::operator==(const HeapItems& other) const {
  return std::equal(begin(), end(), other.begin(), other.end(), [](const value_type& a, const value_type& b) {
    return a.first == b.first && std::ranges::equal(a.second, b.second);
  });
}

LtpResult<HeapOnNode> HeapOnNode::read(std::vector<std::vector<std::uint8_t>> chunks) {
  if (chunks.empty() || chunks.size() > kMaxBlocks) return std::unexpected(LtpError::Kind::InvalidHeapOnNode);
  HeapOnNode heap;
  heap.blocks.reserve(chunks.size());
  // A heap of several blocks gathers them in one store: its room is made once.
  if (chunks.size() > 1) {
    std::size_t total = 0;
    for (const auto& chunk : chunks) total += chunk.size();
    heap.items.reserve_store(total);
  }
  // Each block is handled in two passes over its offsets: the first checks and totals them while
  // the chunk is still in place, the second records the items once the chunk's base in the store
  // is known.
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const auto& chunk = chunks[i];
    auto reader = ReadingHead::over_borrowed(chunk);
    VELMOR_TRY(ib_hnpm, ltp_io(reader.next_little_endian_2bytes()));
    if (i == 0) {
      VELMOR_TRY(b_sig, ltp_io(reader.next_byte()));
      VELMOR_TRY(b_client_sig, ltp_io(reader.next_byte()));
      VELMOR_TRY(hid_user_root, HeapId::read_option(reader));
      // The levels are read only to require that their bytes are present; write derives new ones.
      VELMOR_TRY_VOID(FillLevel::read(reader, 4));
      if (b_sig != kHeapSignature) return std::unexpected(LtpError::Kind::InvalidHeapOnNode);
      heap.client_signature = HeapOnNodeClientSignature::from_byte(b_client_sig);
      heap.hid_user_root = hid_user_root;
    } else if (HeapOnNodeHeaderRecordPayload::is_bitmap_block(i)) {
      VELMOR_TRY_VOID(FillLevel::read(reader, 64));
    }
    VELMOR_TRY_VOID(ltp_io(reader.seek_from_start(ib_hnpm)));
    VELMOR_TRY(map, HeapOnNodePageMap::read(reader));

    HeapOnNodeBlockInfo info;
    if (const std::size_t needed = heap.items.size() + map.offsets.size(); needed > heap.items.capacity()) {
      // Growing at least twofold keeps a heap of many blocks from moving its entries again for
      // each block.
      heap.items.reserve(std::max(needed, 2 * heap.items.capacity()));
    }
    // Item k runs from offset k - 1 to offset k, so indexes start at 1. Offsets 12, 20, 20, 33
    // give items of 8, 0 and 13 bytes: a byte total of 21 and a count of 3. Fewer than two offsets
    // give no items.
    for (std::size_t k = 1; k < map.offsets.size(); ++k) {
      const std::size_t begin = map.offsets[k - 1];
      const std::size_t end = map.offsets[k];
      // Offsets that go backwards or past the block would make items overlap or reach outside the chunk.
      if (end < begin || end > chunk.size()) return std::unexpected(LtpError::Kind::InvalidHeapOnNode);
      info.byte_total += end - begin;
      info.item_count += 1;
    }
    // The chunk becomes part of the store, its items ranges of it.
    const std::size_t base = heap.items.adopt(std::move(chunks[i]));
    for (std::size_t k = 1; k < map.offsets.size(); ++k) {
      // add_stored appends without sorting, so this loop order, by block and then by index, is
      // what keeps the entries searchable.
      heap.items.add_stored(HeapId{static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(k)},
                            base + map.offsets[k - 1], std::size_t{map.offsets[k]} - map.offsets[k - 1]);
    }
    heap.blocks.push_back(info);
  }
  return heap;
}

LtpResult<HeapId> HeapOnNode::push_item_on_heap(std::vector<std::uint8_t> bytes) {
  const std::uint64_t length = bytes.size();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    auto& info = blocks[i];
    if (info.item_count >= kMaxHeapItemIndex) continue;  // the item index has 11 bits
    const std::uint64_t total = info.byte_total + length;
    // The 2 * (item_count + 2) covers the offsets after the push: one for each old item, one for
    // the new item and the closing end offset. The strict comparison means an existing block is
    // never filled to the last byte.
    if (header_size(i) + total + parity(total) + 4 + 2 * (info.item_count + 2) < kMaxHeapBlockSize) {
      info.byte_total = total;
      info.item_count += 1;
      // The raised count is the new item's index. Draining does not lower the count, so an index
      // is not handed out twice.
      const HeapId id{static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(info.item_count)};
      items.insert_or_assign(id, bytes);
      return id;
    }
  }
  const std::size_t n = blocks.size();
  // The 8 bytes are the page map of a single item: 4 for its two counts and 4 for two offsets. A
  // new block may be exactly full, so the limit depends on its header: 8156 bytes in block 0, 8102
  // in a bitmap block, 8166 in others.
  if (n >= kMaxBlocks || header_size(n) + length + parity(length) > kMaxHeapBlockSize - 8) {
    return std::unexpected(LtpError::Kind::ItemTooLargeForHeap);
  }
  blocks.push_back({length, 1});
  const HeapId id{static_cast<std::uint16_t>(n), 1};
  items.insert_or_assign(id, bytes);
  return id;
}

// The span points into the heap's store, so a later push_item_on_heap or set_item may leave it
// dangling.
LtpResult<std::span<const std::uint8_t>> HeapOnNode::get_item(HeapId id) const {
  const auto bytes = items.find(id);
  if (!bytes) return std::unexpected(LtpError::Kind::ItemNotFoundOnHeap);
  return *bytes;
}

// The block totals are not touched here, hence the limit on length: longer bytes would leave the
// total too low, and first fit could then overfill the block and make write fail.
void HeapOnNode::set_item(HeapId id, std::vector<std::uint8_t> bytes) { items.insert_or_assign(id, bytes); }

LtpResult<std::vector<std::uint8_t>> HeapOnNode::drain_item(HeapId id) {
  auto bytes = items.drain(id);
  if (!bytes) return std::unexpected(LtpError::Kind::ItemNotFoundOnHeap);
  return std::move(*bytes);
}

LtpResult<std::vector<std::vector<std::uint8_t>>> HeapOnNode::write() const {
  if (items.empty()) return std::vector<std::vector<std::uint8_t>>{};

  // Items may sit in blocks that have no record, when set_item was given such an id, so the count
  // also covers the highest block index in use.
  std::size_t block_count = blocks.size();
  for (const auto& [id, bytes] : items) {
    // Index 0 has no slot: the `index - 1u` below would wrap round.
    if (id.item_index == 0) return std::unexpected(LtpError::Kind::InvalidHeapIdIndex);
    block_count = std::max<std::size_t>(block_count, id.block_index + 1u);
  }

  // Items by block, in item-index order; a missing index is written as an empty item so that the items after
  // it keep their ids.
  std::vector<std::vector<std::pair<std::uint16_t, std::span<const std::uint8_t>>>> groups(block_count);
  for (const auto& [id, bytes] : items) groups[id.block_index].emplace_back(id.item_index, bytes);

  std::vector<FillLevel> levels(block_count);
  for (std::size_t n = 0; n < block_count; ++n) {
    auto& group = groups[n];
    // Both uses of group.back() take it as the highest index, which holds only for a sorted group.
    std::sort(group.begin(), group.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    HeapOnNodeBlockInfo info;
    if (n < blocks.size()) {
      // Recorded totals still count drained bytes, so draining items does not lower a block's fill
      // level.
      info = blocks[n];
    } else {
      for (const auto& [index, bytes] : group) info.byte_total += bytes.size();
      info.item_count = group.empty() ? 0 : group.back().first;
    }
    levels[n] = FillLevel::from_free_bytes(free_bytes(n, info));
  }
  // Clamped at the last block; FillLevel::write fills the missing levels with 0.
  auto levels_from = [&](std::size_t first, std::size_t count) {
    const auto last = std::min(block_count, first + count);
    return std::vector<FillLevel>(levels.begin() + static_cast<std::ptrdiff_t>(first),
                                  levels.begin() + static_cast<std::ptrdiff_t>(last));
  };

  std::vector<std::vector<std::uint8_t>> chunks;
  chunks.reserve(block_count);
  for (std::size_t n = 0; n < block_count; ++n) {
    HeapOnNodeBlock block;
    if (n == 0) {
      block.header.value = HeapOnNodeHeader{client_signature, hid_user_root, levels_from(0, 8)};
    } else if (HeapOnNodeHeaderRecordPayload::is_bitmap_block(n)) {
      // Block 8 carries the levels of blocks 8 to 135, and block 136 is the next to carry any.
      block.header.value = HeapOnNodeBitmapHeader{levels_from(n, 128)};
    } else {
      block.header.value = HeapOnNodePageHeader{};
    }
    const auto& group = groups[n];
    // Indexes 1 and 3 give a count of 3, with slot 2 left as an empty item.
    const std::size_t item_count = group.empty() ? 0 : group.back().first;
    if (item_count > kMaxHeapItemIndex) return std::unexpected(LtpError::Kind::ItemTooLargeForHeap);
    block.items.assign(item_count, std::span<const std::uint8_t>{});
    for (const auto& [index, bytes] : group) block.items[index - 1u] = bytes;
    VELMOR_TRY(chunk, block.write());
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

}  // namespace velmor::file_format::pst::utf8::ltp
