// The allocation spans: how span n is laid out, the first-fit search over their free slots, and the
// writer's spans, map pages and page reservations.
#include "file_format/pst/utf8/pst_mapper/pst_mapper.hpp"

#include <algorithm>

#include "util/try.hpp"

namespace velmor::file_format::pst::utf8::pst_mapper {

// Hands out the new file's space span by span and writes the pages that describe it. A span number
// alone fixes the span's offsets and map pages; pages and blocks then take slots from its front,
// raising next_free_offset and lowering free_slots together. The free counts live both in
// allocation_spans_ and in the first_fit_ tree, so a change to one must be repeated in the other.
// The allocation maps come last, because they are made from the final counts.
AllocationSpanLayout allocation_span_layout(std::uint64_t n) {
  AllocationSpanLayout layout;
  const std::uint64_t base = n * kSpanSize;
  AllocationSpan& span = layout.span;
  span.amap_offset = base + kFirstSpanOffset;
  span.next_free_offset = span.amap_offset + ndb::kPageSize;
  span.free_slots = kSlotsPerSpan - kPageSlots;
  auto take = [&span](ndb::Page::Variant page) {
    span.next_free_offset += ndb::kPageSize;
    span.free_slots -= kPageSlots;
    return ndb::Page{std::move(page)};
  };
  // The page is built before take runs, so it gets the offset that take then moves past. Span 0
  // has its AMap at 0x4400 and its PMap at 0x4600, and opens with 3952 free slots.
  if (n % 8 == 0) layout.map_pages.push_back(take(ndb::Page::PageMap{ndb::ByteIndex{span.next_free_offset}}));
  if (n >= 128 && (n - 128) % 496 == 0) {
    layout.map_pages.push_back(take(ndb::Page::FreeMap{ndb::ByteIndex{span.next_free_offset}}));
  }
  // Span 8192 also gets a PMap but no FMap, as 8064 % 496 is 128.
  if (n >= 8192 && (n - 8192) % 31744 == 0) {
    layout.map_pages.push_back(take(ndb::Page::FreePageMap{ndb::ByteIndex{span.next_free_offset}}));
  }
  return layout;
}

std::optional<std::size_t> FirstFitSpans::first_with(std::uint64_t slots) const {
  if (count_ == 0 || tree_[1] < slots) return std::nullopt;
  // The root has shown that some leaf has room, so when the left child is too small the right one
  // must do. With leaves 2, 9, 5, 0 and 4 slots wanted, the walk visits nodes 1, 2 and 5: index 1.
  std::size_t node = 1;
  while (node < capacity_) node = tree_[2 * node] >= slots ? 2 * node : 2 * node + 1;
  return node - capacity_;
}

void FirstFitSpans::push_back(std::uint64_t free_slots) {
  if (count_ == capacity_) {
    const std::size_t capacity = capacity_ == 0 ? 1 : capacity_ * 2;
    std::vector<std::uint64_t> tree(2 * capacity, 0);
    for (std::size_t i = 0; i < count_; ++i) tree[capacity + i] = tree_[capacity_ + i];
    // Runs downwards so that both children are final before their parent is taken.
    for (std::size_t i = capacity - 1; i >= 1; --i) tree[i] = std::max(tree[2 * i], tree[2 * i + 1]);
    tree_ = std::move(tree);
    capacity_ = capacity;
  }
  ++count_;
  set(count_ - 1, free_slots);
}

void FirstFitSpans::set(std::size_t index, std::uint64_t free_slots) {
  std::size_t node = capacity_ + index;
  tree_[node] = free_slots;
  // Takes the maximum of both children again, since a count that falls can lower its ancestors
  // too.
  for (node /= 2; node >= 1; node /= 2) tree_[node] = std::max(tree_[2 * node], tree_[2 * node + 1]);
}

// ---- the writer: spans and map pages -------------------------------------------------------------------

PstMapperResult<void> PstMapper::write_bytes_at_offset(ndb::ByteIndex offset, std::span<const std::uint8_t> bytes) {
  return writer_.write_at(offset.value, bytes);
}

PstMapperResult<void> PstMapper::add_page_to_pst(const ndb::Page& page) {
  Bytes bytes;
  bytes.reserve(ndb::kPageSize);
  if (auto written = page.write(bytes); !written) return std::unexpected(PstMapperError(written.error()));
  return write_bytes_at_offset(page.ib(), bytes);
}

// Writes the map pages but does not record the span. Until the caller appends it, another call
// would lay out the same span number again.
PstMapperResult<AllocationSpan> PstMapper::new_allocation_span() {
  AllocationSpanLayout layout = allocation_span_layout(allocation_spans_.size());
  for (const auto& page : layout.map_pages) VELMOR_TRY_VOID(add_page_to_pst(page));
  return layout.span;
}

void PstMapper::append_allocation_span(const AllocationSpan& span) {
  allocation_spans_.push_back(span);
  first_fit_.push_back(span.free_slots);
}

PstMapperResult<ndb::Bref<ndb::PageBid>> PstMapper::reserve_page() {
  if (!ids_fit(header_, 0, 1)) return std::unexpected(PstMapperError(PstMapperError::Kind::BlockOrPageIdsRunOut));
  // Pages come only from the last span; room left in earlier ones is used by blocks alone.
  if (allocation_spans_.empty() || allocation_spans_.back().free_slots < kPageSlots) {
    VELMOR_TRY(span, new_allocation_span());
    if (span.free_slots < kPageSlots) {
      return std::unexpected(PstMapperError(PstMapperError::Kind::PageOrBlockIsTooLargeEvenForANewAllocationSpan));
    }
    append_allocation_span(span);
  }
  AllocationSpan& span = allocation_spans_.back();
  const ndb::ByteIndex ib{span.next_free_offset};
  span.next_free_offset += ndb::kPageSize;
  span.free_slots -= kPageSlots;
  first_fit_.set(allocation_spans_.size() - 1, span.free_slots);
  header_.dw_unique += 1;
  const ndb::PageBid bid = header_.bid_next_p;
  header_.bid_next_p.value += 1;
  return ndb::Bref<ndb::PageBid>{bid, ib};
}

PstMapperResult<std::pair<ndb::PageBid, ndb::ByteIndex>> PstMapper::reserve_allocation_space_for_page() {
  VELMOR_TRY(bref, reserve_page());
  return std::pair{bref.bid, bref.ib};
}

PstMapperResult<void> PstMapper::add_allocation_maps_to_pst() {
  std::vector<ndb::Page> maps;
  maps.reserve(allocation_spans_.size());
  for (const auto& span : allocation_spans_) {
    // The used slots are one run from the span's start, so their number is enough to make the map.
    auto page = ndb::Page::new_tightly_packed_allocation_map(kSlotsPerSpan - span.free_slots,
                                                             ndb::ByteIndex{span.amap_offset});
    if (!page) return std::unexpected(PstMapperError(page.error()));
    maps.push_back(std::move(*page));
  }
  for (const auto& page : maps) VELMOR_TRY_VOID(add_page_to_pst(page));
  static const Bytes zeros(64 * 1024, 0);
  for (const auto& span : allocation_spans_) {
    std::uint64_t offset = span.next_free_offset;
    // Zeros fill the free tail up to the span's end. 3952 free slots are 252928 bytes: three full
    // buffers and one write of 56320.
    std::uint64_t left = span.free_slots * kSlotSize;
    while (left > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
      VELMOR_TRY_VOID(write_bytes_at_offset(ndb::ByteIndex{offset}, std::span(zeros).first(n)));
      offset += n;
      left -= n;
    }
  }
  return {};
}

}  // namespace velmor::file_format::pst::utf8::pst_mapper
