/*
 * Tells heap ids and subnode ids apart by the low 5 bits of one 32-bit value, and writes either
 * kind back as that value, with 0 for none.
 */
#include "file_format/pst/utf8/ltp/heap_or_node_id.hpp"

#include "util/try.hpp"

namespace velmor::file_format::pst::utf8::ltp {

LtpResult<std::optional<HeapOrNodeId>> HeapOrNodeId::from_u32(std::uint32_t value) {
  if (value == 0) return std::nullopt;
  // 0x21 leaves 1 under the mask and is a subnode; 0x20 leaves 0 and is a heap id.
  if ((value & 0x1F) != 0) return HeapOrNodeId{ndb::NodeId{value}};
  VELMOR_TRY(hid, HeapId::from_u32(value));
  // Zero has already returned above, so an id is expected here.
  return HeapOrNodeId{*hid};
}

LtpResult<std::optional<HeapOrNodeId>> HeapOrNodeId::read_option(ReadingHead& reader) {
  VELMOR_TRY(value, ltp_io(reader.next_little_endian_4bytes()));
  return from_u32(value);
}

std::uint32_t HeapOrNodeId::to_u32() const {
  if (const auto* nid = node_id()) return nid->value;
  return std::get<HeapId>(value).to_u32();
}

void HeapOrNodeId::write_option(const std::optional<HeapOrNodeId>& id, WritingHead& writer) {
  writer.next_little_endian_4bytes(id ? id->to_u32() : 0);
}

}  // namespace velmor::file_format::pst::utf8::ltp
