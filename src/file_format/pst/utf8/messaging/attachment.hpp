// The content of one attachment object: an attachment subnode of a message node with its own property
// context (and, for large data, its own subnodes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "file_format/pst/utf8/messaging/message_reads.hpp"
#include "file_format/pst/utf8/messaging_error.hpp"
#include "file_format/pst/utf8/ndb/node_database.hpp"

namespace velmor::file_format::pst::utf8::messaging {

// PidTagAttachMethod values read here.
inline constexpr std::int32_t kAttachMethodEmbeddedMessage = 5;  // afEmbeddedMessage: 0x3701 refers to a message

struct Attachment {
  std::optional<std::string> long_file_name;       // PidTagAttachLongFilename (0x3707)
  std::optional<std::string> file_name;            // PidTagAttachFilename (0x3704), often an 8.3 name
  std::optional<std::string> display_name;         // PidTagDisplayName (0x3001)
  std::optional<std::int32_t> method;              // PidTagAttachMethod (0x3705)
  std::optional<std::vector<std::uint8_t>> data;   // PidTagAttachDataBinary (0x3701), as stored
  std::optional<std::int32_t> size;                // PidTagAttachSize (0x0E20)

  // Reads the attachment subnode `entry`: Ndb when its node cannot be read, Ltp when its property context
  // cannot; a missing property leaves its field absent, as does an unreadable name or size; data that is there
  // but does not read gives its error (Ltp).
  static MessagingResult<Attachment> read(const ndb::NodeDatabase& db, const ndb::SubnodeLeafEntry& entry);
  // The same without the data, which can be large: what a list of attachments shows.
  static MessagingResult<Attachment> read_without_data(const ndb::NodeDatabase& db, const ndb::SubnodeLeafEntry& entry);
  // The same through the reads of its message: its node and names charged to the message's budget (the names
  // read as far as its text limit), its data read whole and not charged.
  static MessagingResult<Attachment> read(MessageReads& reads, const ndb::SubnodeLeafEntry& entry);
  static MessagingResult<Attachment> read_without_data(MessageReads& reads, const ndb::SubnodeLeafEntry& entry);

  // The name the attachment is known by: its long file name, else its file name, else its display name
  // (an empty one counts as none); absent when it has none of them.
  std::optional<std::string> name() const { return attachment_name(long_file_name, file_name, display_name); }
  bool is_embedded_message() const { return method == kAttachMethodEmbeddedMessage; }

  // The first of the three names that is present and not empty.
  static std::optional<std::string> attachment_name(const std::optional<std::string>& long_file_name,
                                                    const std::optional<std::string>& file_name,
                                                    const std::optional<std::string>& display_name);
  bool operator==(const Attachment&) const = default;
};

}  // namespace velmor::file_format::pst::utf8::messaging
