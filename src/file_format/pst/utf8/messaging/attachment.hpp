// The content of one attachment object: an attachment subnode of a message node with its own property
// context (and, for large data, its own subnodes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "file_format/pst/utf8/messaging_error.hpp"
#include "file_format/pst/utf8/ndb/node_database.hpp"

namespace velmor::file_format::pst::utf8::messaging {

struct Attachment {
  std::optional<std::string> file_name;            // PidTagAttachFilename (0x3704)
  std::optional<std::vector<std::uint8_t>> data;   // PidTagAttachDataBinary (0x3701), as stored
  std::optional<std::int32_t> size;                // PidTagAttachSize (0x0E20)

  // Reads the attachment subnode `entry`: Ndb when its node cannot be read, Ltp when its property context
  // cannot; a missing or unreadable property leaves its field absent.
  static MessagingResult<Attachment> read(const ndb::NodeDatabase& db, const ndb::SubnodeLeafEntry& entry);
  bool operator==(const Attachment&) const = default;
};

}  // namespace velmor::file_format::pst::utf8::messaging
