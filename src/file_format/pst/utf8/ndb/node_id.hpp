// Node ids: 32 bits, the node type in the low 5 bits and the index above.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "file_format/pst/reading_head.hpp"

namespace velmor::file_format::pst::utf8::ndb {

struct NdbError;

// The node types, with their NID type values. Any other value (0x09, 0x14 to 0x1E) is Unknown and carried.
enum class NodeTypeTag : std::uint8_t {
  Hid = 0x00,
  Internal = 0x01,
  NormalFolder = 0x02,
  SearchFolder = 0x03,
  NormalMessage = 0x04,
  Attachment = 0x05,
  SearchUpdateQueue = 0x06,
  SearchCriteriaObject = 0x07,
  AssocMessage = 0x08,
  ContentsTableIndex = 0x0A,
  ReceiveFolderTable = 0x0B,
  OutgoingQueueTable = 0x0C,
  HierarchyTable = 0x0D,
  ContentsTable = 0x0E,
  AssocContentsTable = 0x0F,
  SearchContentsTable = 0x10,
  AttachmentTable = 0x11,
  RecipientTable = 0x12,
  SearchTableIndex = 0x13,
  Ltp = 0x1F,
  Unknown = 0xFF,
};

struct NodeType {
  NodeTypeTag tag = NodeTypeTag::Hid;
  std::uint8_t unknown_value = 0;  // the carried value of Unknown

  static NodeType from_value(std::uint8_t nid_type);  // value & 0x1F
  static NodeType unknown(std::uint8_t value) { return {NodeTypeTag::Unknown, value}; }
  std::uint8_t value() const { return tag == NodeTypeTag::Unknown ? unknown_value : static_cast<std::uint8_t>(tag); }
  std::string debug_text() const;  // "NormalFolder", "Unknown(9)"
  bool operator==(const NodeType&) const = default;
};

struct NodeId {
  std::uint32_t value = 0;

  static std::expected<NodeId, NdbError> read_4bytes(ReadingHead& reader);
  // The low 32 bits of a 64-bit field; the high half is dropped without a check.
  static std::expected<NodeId, NdbError> read_8bytes(ReadingHead& reader);
  static NodeId from_node_type_and_index(NodeType node_type, std::uint32_t index);

  NodeType node_type() const { return NodeType::from_value(value & 0x1F); }
  std::uint32_t index() const { return value >> 5; }
  // NodeId { id: 34, node_type: NormalFolder, index: 1 }
  std::string debug_text() const;
  auto operator<=>(const NodeId&) const = default;
};

}  // namespace velmor::file_format::pst::utf8::ndb

template <>
struct std::hash<velmor::file_format::pst::utf8::ndb::NodeId> {
  std::size_t operator()(const velmor::file_format::pst::utf8::ndb::NodeId& n) const noexcept {
    return std::hash<std::uint32_t>{}(n.value);
  }
};
