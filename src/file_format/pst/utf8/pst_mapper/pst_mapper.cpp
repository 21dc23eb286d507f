// The writer's ids, and the end of the file: the two B-trees, the density list and the header.
#include "file_format/pst/utf8/pst_mapper/pst_mapper.hpp"

#include <algorithm>

#include "util/try.hpp"

namespace velmor::file_format::pst::utf8::pst_mapper {

// Tells whether that many more blocks and pages can get ids without passing kLastId. Block ids are
// counted in steps of 4, page ids in steps of 1. The first_page test comes before the subtraction,
// which would otherwise wrap around and accept almost any count.
bool ids_fit(const ndb::Header& header, std::uint64_t blocks, std::uint64_t pages) {
  const std::uint64_t first_page = first_page_id(header);
  return blocks <= (kLastId - first_block_id(header)) / 4 && first_page <= kLastId && pages <= kLastId - first_page;
}

// The id is computed from the member header_ because the parameter has been moved from by then;
// header_ must therefore stay declared before first_block_id_.
PstMapper::PstMapper(ndb::Header header, PstFileWriter writer)
    : header_(std::move(header)), writer_(std::move(writer)), first_block_id_(first_block_id(header_)) {
  header_.bid_next_b.value = first_block_id_;
  header_.bid_next_p.value = first_page_id(header_);
}

// ---- B-trees ---------------------------------------------------------------------------------------------

template <class Leaf, class Intermediate, class Entry, class KeyOf>
PstMapperResult<ndb::Bref<ndb::PageBid>> PstMapper::write_btree(const std::vector<Entry>& sorted,
                                                                std::size_t leaf_limit, KeyOf key_of) {
  using Key = decltype(key_of(sorted.front()));
  // Built bottom-up, with the references of one level becoming the entries of the next. sorted
  // must be non-empty and in key order, since the first key of each slice stands for its whole
  // page. With a leaf_limit of 10, 25 entries give leaves of 10, 10 and 5.
  std::vector<std::pair<ndb::Bref<ndb::PageBid>, Key>> level;  // one (page, first key) per page, in key order
  level.reserve(sorted.size() / leaf_limit + 1);
  for (std::size_t first = 0; first < sorted.size(); first += leaf_limit) {
    const std::size_t last = std::min(sorted.size(), first + leaf_limit);
    // The page stores its own id and offset, so both have to be known before it is filled and
    // written.
    VELMOR_TRY(bref, reserve_page());
    Leaf leaf;
    leaf.bid = bref.bid;
    leaf.ib = bref.ib;
    leaf.entries.assign(sorted.begin() + static_cast<std::ptrdiff_t>(first),
                        sorted.begin() + static_cast<std::ptrdiff_t>(last));
    VELMOR_TRY_VOID(add_page_to_pst(ndb::Page{std::move(leaf)}));
    level.emplace_back(bref, key_of(sorted[first]));
  }
  // Repeats until one page is left, which is the root. A tree that fits in a single leaf skips the
  // loop, and that leaf is the root.
  for (std::uint8_t c_level = 1; level.size() > 1; ++c_level) {
    std::vector<std::pair<ndb::Bref<ndb::PageBid>, Key>> next;
    next.reserve(level.size() / kIntermediateEntries + 1);
    for (std::size_t first = 0; first < level.size(); first += kIntermediateEntries) {
      const std::size_t last = std::min(level.size(), first + kIntermediateEntries);
      VELMOR_TRY(bref, reserve_page());
      Intermediate page;
      page.c_level = c_level;
      page.bid = bref.bid;
      page.ib = bref.ib;
      for (std::size_t i = first; i < last; ++i) page.entries.push_back({level[i].second, level[i].first});
      VELMOR_TRY_VOID(add_page_to_pst(ndb::Page{std::move(page)}));
      // The first key of the first child is also the lowest key under this new page.
      next.emplace_back(bref, level[first].second);
    }
    level = std::move(next);
  }
  return level.front().first;
}

PstMapperResult<void> PstMapper::add_block_btree_pages_to_pst() {
  if (block_btree_entries_.empty()) return std::unexpected(PstMapperError(PstMapperError::Kind::ImpossibleCase));
  // Block ids grow with the writing order and never wrap, so the entries are already in id order.
  std::vector<ndb::BlockBTreeLeafEntry> sorted = block_btree_entries_;
  // Counts are matched to blocks by position, so block_reference_counts_ must hold one for each
  // entry, in the same order. They are filled in on the copy, leaving block_btree_entries_
  // unchanged.
  for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i].c_ref = block_reference_counts_[i];
  VELMOR_TRY(root, (write_btree<ndb::Page::BlockBTreeLeaf, ndb::Page::BlockBTreeIntermediate>(
                       sorted, kBlockLeafEntries, [](const ndb::BlockBTreeLeafEntry& e) { return e.bref.bid; })));
  header_.root.bref_bbt = root;
  return {};
}

PstMapperResult<void> PstMapper::add_node_btree_pages_to_pst() {
  if (node_btree_entries_.empty()) return std::unexpected(PstMapperError(PstMapperError::Kind::ImpossibleCase));
  std::vector<ndb::NodeBTreeLeafEntry> sorted = node_btree_entries_;
  // Unlike the block entries, these are not taken to be in id order already, and write_btree
  // relies on that order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.nid.value < b.nid.value; });
  VELMOR_TRY(root, (write_btree<ndb::Page::NodeBTreeLeaf, ndb::Page::NodeBTreeIntermediate>(
                       sorted, kNodeLeafEntries, [](const ndb::NodeBTreeLeafEntry& e) { return e.nid; })));
  header_.root.bref_nbt = root;
  return {};
}

// ---- the density list and the header ---------------------------------------------------------------------

PstMapperResult<void> PstMapper::add_density_list_page_to_pst() {
  // This page sits at a fixed offset and does not go through reserve_page, so the id check, the
  // dw_unique step and the advance of bid_next_p are done here by hand.
  if (!ids_fit(header_, 0, 1)) return std::unexpected(PstMapperError(PstMapperError::Kind::BlockOrPageIdsRunOut));
  header_.dw_unique += 1;
  const ndb::PageBid bid = header_.bid_next_p;
  header_.bid_next_p.value += 1;
  std::vector<ndb::DensityListEntry> entries;
  entries.reserve(allocation_spans_.size());
  for (std::size_t n = 0; n < allocation_spans_.size(); ++n) {
    entries.push_back({static_cast<std::uint32_t>(n), static_cast<std::uint16_t>(allocation_spans_[n].free_slots)});
  }
  return add_page_to_pst(ndb::Page{ndb::Page::DensityList{bid, ndb::ByteIndex{kDensityListOffset}, std::move(entries)}});
}

PstMapperResult<void> PstMapper::add_header_to_pst() {
  if (allocation_spans_.empty()) return std::unexpected(PstMapperError(PstMapperError::Kind::ImpossibleCase));
  header_.root.ib_amap_last = ndb::ByteIndex{allocation_spans_.back().amap_offset};
  // The file ends one full span after the last allocation map, however much of that span is in
  // use.
  header_.root.ib_file_eof = ndb::ByteIndex{allocation_spans_.back().amap_offset + kSpanSize};
  std::uint64_t free_bytes = 0;
  for (const auto& span : allocation_spans_) free_bytes += span.free_slots * kSlotSize;
  header_.root.cb_amap_free = free_bytes;
  header_.root.f_amap_valid = ndb::AMapValidity::ValidAmap2;
  header_.b_crypt_method = ndb::HeaderBCryptMethod::from_byte(1);
  Bytes bytes;
  header_.write(bytes);
  VELMOR_TRY_VOID(write_bytes_at_offset(ndb::ByteIndex{0}, bytes));
  // Flushing here lets the caller see a failed last write, which the writer's destructor would
  // ignore.
  return writer_.flush();
}

// The order matters: the B-tree steps store their roots in header_, and the density list advances
// bid_next_p, so the header is written last to carry the final values. If an earlier step fails,
// the function returns before the header is written.
PstMapperResult<void> PstMapper::finish_pst() {
  VELMOR_TRY(span, new_allocation_span());
  append_allocation_span(span);
  VELMOR_TRY_VOID(add_block_btree_pages_to_pst());
  VELMOR_TRY_VOID(add_node_btree_pages_to_pst());
  VELMOR_TRY_VOID(add_allocation_maps_to_pst());
  VELMOR_TRY_VOID(add_density_list_page_to_pst());
  return add_header_to_pst();
}

}  // namespace velmor::file_format::pst::utf8::pst_mapper
