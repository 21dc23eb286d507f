// The allocation spans of a written PST file (its layout is described in pst_mapper.hpp) and the first-fit
// search over their free slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "file_format/pst/utf8/ndb/block.hpp"
#include "file_format/pst/utf8/ndb/page.hpp"

namespace velmor::file_format::pst::utf8::pst_mapper {

inline constexpr std::uint64_t kDensityListOffset = 0x4200;
inline constexpr std::uint64_t kFirstSpanOffset = 0x4400;
inline constexpr std::uint64_t kSpanSize = 0x3E000;
inline constexpr std::uint64_t kSlotSize = 64;
inline constexpr std::uint64_t kSlotsPerSpan = kSpanSize / kSlotSize;  // 3968
inline constexpr std::uint64_t kPageSlots = ndb::kPageSize / kSlotSize;  // 8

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

}  // namespace velmor::file_format::pst::utf8::pst_mapper
