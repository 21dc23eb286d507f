/*
 * Converts between optional HeapIds and their 32-bit stored form, where zero stands for an absent
 * id in both directions.
 */
#include "file_format/pst/utf8/ltp/heap_id.hpp"

#include "util/try.hpp"

namespace velmor::file_format::pst::utf8::ltp {

LtpResult<std::optional<HeapId>> HeapId::from_u32(std::uint32_t value) {
  if (value == 0) return std::nullopt;
  if ((value & 0x1F) != 0) return std::unexpected(LtpError::Kind::InvalidHeapIdType);
  // The low five bits are zero by now, so this tests the item index alone: 0x00010000 fails, while
  // 0x00030040 gives block 3, item 2.
  if ((value & 0xFFFF) == 0) return std::unexpected(LtpError::Kind::InvalidHeapIdIndex);
  return HeapId{static_cast<std::uint16_t>(value >> 16), static_cast<std::uint16_t>((value >> 5) & 0x7FF)};
}

LtpResult<std::optional<HeapId>> HeapId::read_option(ReadingHead& reader) {
  VELMOR_TRY(value, ltp_io(reader.next_little_endian_4bytes()));
  return from_u32(value);
}

void HeapId::write_option(const std::optional<HeapId>& id, WritingHead& writer) {
  writer.next_little_endian_4bytes(id ? id->to_u32() : 0);
}

}  // namespace velmor::file_format::pst::utf8::ltp
