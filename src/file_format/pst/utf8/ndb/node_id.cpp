/*
 * Converts between raw numbers and node ids and types, and gives both a debugging text. An id is
 * kept as its whole 32-bit value, whether read or composed here, and its type and index are worked
 * out from that on demand. A type value without a name is carried along instead of being refused,
 * so it survives the round trip.
 */
#include "file_format/pst/utf8/ndb/node_id.hpp"

#include "file_format/pst/utf8/ndb/ndb_error.hpp"

namespace velmor::file_format::pst::utf8::ndb {

// The case list must match the named enumerators, as the cast is unchecked. The value is not
// masked here: callers pass the low five bits, as NodeId::node_type does.
NodeType NodeType::from_value(std::uint8_t v) {
  switch (v) {
    case 0x00: case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x07: case 0x08:
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x10: case 0x11: case 0x12:
    case 0x13: case 0x1F:
      return NodeType{static_cast<NodeTypeTag>(v), 0};
    default:
      return unknown(v);
  }
}

std::string NodeType::debug_text() const {
  switch (tag) {
    case NodeTypeTag::Hid: return "Hid";
    case NodeTypeTag::Internal: return "Internal";
    case NodeTypeTag::NormalFolder: return "NormalFolder";
    case NodeTypeTag::SearchFolder: return "SearchFolder";
    case NodeTypeTag::NormalMessage: return "NormalMessage";
    case NodeTypeTag::Attachment: return "Attachment";
    case NodeTypeTag::SearchUpdateQueue: return "SearchUpdateQueue";
    case NodeTypeTag::SearchCriteriaObject: return "SearchCriteriaObject";
    case NodeTypeTag::AssocMessage: return "AssocMessage";
    case NodeTypeTag::ContentsTableIndex: return "ContentsTableIndex";
    case NodeTypeTag::ReceiveFolderTable: return "ReceiveFolderTable";
    case NodeTypeTag::OutgoingQueueTable: return "OutgoingQueueTable";
    case NodeTypeTag::HierarchyTable: return "HierarchyTable";
    case NodeTypeTag::ContentsTable: return "ContentsTable";
    case NodeTypeTag::AssocContentsTable: return "AssocContentsTable";
    case NodeTypeTag::SearchContentsTable: return "SearchContentsTable";
    case NodeTypeTag::AttachmentTable: return "AttachmentTable";
    case NodeTypeTag::RecipientTable: return "RecipientTable";
    case NodeTypeTag::SearchTableIndex: return "SearchTableIndex";
    case NodeTypeTag::Ltp: return "Ltp";
    case NodeTypeTag::Unknown: break;
  }
  return "Unknown(" + std::to_string(unknown_value) + ")";
}

NdbResult<NodeId> NodeId::read_4bytes(ReadingHead& reader) {
  auto v = ndb_io(reader.next_little_endian_4bytes());
  if (!v) return std::unexpected(v.error());
  return NodeId{*v};
}

// All 8 bytes are consumed although half are kept, so the reader ends on the field that follows.
NdbResult<NodeId> NodeId::read_8bytes(ReadingHead& reader) {
  auto v = ndb_io(reader.next_little_endian_8bytes());
  if (!v) return std::unexpected(v.error());
  return NodeId{static_cast<std::uint32_t>(*v)};
}

// The shift leaves the low five bits zero, so adding a type below 0x20 cannot carry into the
// index: NormalFolder (2) with index 1 gives 32 + 2 = 34. An index has 27 bits of room; higher
// bits are shifted out.
NodeId NodeId::from_node_type_and_index(NodeType node_type, std::uint32_t index) {
  return NodeId{static_cast<std::uint32_t>(index << 5) + node_type.value()};
}

std::string NodeId::debug_text() const {
  return "NodeId { id: " + std::to_string(value) + ", node_type: " + node_type().debug_text() +
         ", index: " + std::to_string(index()) + " }";
}

}  // namespace velmor::file_format::pst::utf8::ndb
