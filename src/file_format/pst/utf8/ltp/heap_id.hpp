// HeapId (HID): the 32-bit address of one item of a heap-on-node.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>

#include "file_format/pst/reading_head.hpp"
#include "file_format/pst/utf8/ltp/ltp_error.hpp"
#include "file_format/pst/writing_head.hpp"

namespace velmor::file_format::pst::utf8::ltp {

// The item index has 11 bits on disk: 1 to 2047.
inline constexpr std::uint16_t kMaxHeapItemIndex = 0x7FF;

struct HeapId {
  std::uint16_t block_index = 0;  // 0-based position of the heap block (data chunk)
  std::uint16_t item_index = 0;   // 1-based position of the item in the block's page map

  // Bits 0-4 hidType (must be 0), bits 5-15 hidIndex, bits 16-31 hidBlockIndex; 0 = no item.
  static LtpResult<std::optional<HeapId>> from_u32(std::uint32_t value);
  static LtpResult<std::optional<HeapId>> read_option(ReadingHead& reader);
  static void write_option(const std::optional<HeapId>& id, WritingHead& writer);

  std::uint32_t to_u32() const {
    return (static_cast<std::uint32_t>(block_index) << 16) + static_cast<std::uint32_t>(item_index) * 32;
  }
  auto operator<=>(const HeapId&) const = default;
};

}  // namespace velmor::file_format::pst::utf8::ltp

template <>
struct std::hash<velmor::file_format::pst::utf8::ltp::HeapId> {
  std::size_t operator()(const velmor::file_format::pst::utf8::ltp::HeapId& id) const noexcept {
    return std::hash<std::uint32_t>{}((static_cast<std::uint32_t>(id.block_index) << 16) | id.item_index);
  }
};
