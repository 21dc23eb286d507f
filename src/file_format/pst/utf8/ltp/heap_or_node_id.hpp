// HeapOrNodeId (HNID): a reference either to an item of the node's heap or to one of the node's subnodes.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "file_format/pst/utf8/ltp/heap_id.hpp"
#include "file_format/pst/utf8/ndb/node_id.hpp"

namespace velmor::file_format::pst::utf8::ltp {

struct HeapOrNodeId {
  std::variant<HeapId, ndb::NodeId> value;

  // 0 = absent; low 5 bits set = a subnode (the whole value is its node id); else a HID.
  static LtpResult<std::optional<HeapOrNodeId>> from_u32(std::uint32_t value);
  static LtpResult<std::optional<HeapOrNodeId>> read_option(ReadingHead& reader);
  static void write_option(const std::optional<HeapOrNodeId>& id, WritingHead& writer);

  const HeapId* heap_id() const { return std::get_if<HeapId>(&value); }
  const ndb::NodeId* node_id() const { return std::get_if<ndb::NodeId>(&value); }
  std::uint32_t to_u32() const;
  bool operator==(const HeapOrNodeId&) const = default;
};

}  // namespace velmor::file_format::pst::utf8::ltp
