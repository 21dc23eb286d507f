// One heap-on-node block being written: its header and its items in item-index order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "file_format/pst/utf8/ltp/heap_on_node_header_record.hpp"

namespace velmor::file_format::pst::utf8::ltp {

// A heap block is one data block of its node: at most 8176 bytes with its header and page map.
inline constexpr std::size_t kMaxHeapBlockSize = 8176;

struct HeapOnNodeBlock {
  HeapOnNodeHeaderRecordPayload header;
  std::vector<std::span<const std::uint8_t>> items;  // borrowed from the heap, in item-index order

  // ibHnpm, the header, the items packed (padded to an even length), then the page map.
  // A block over 8176 bytes or with more than 2047 items cannot be addressed: `itemTooLargeForHeap`.
  LtpResult<std::vector<std::uint8_t>> write() const;
};

}  // namespace velmor::file_format::pst::utf8::ltp
