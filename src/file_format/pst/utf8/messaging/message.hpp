// Normal messages: the header properties, display lists, times and attachment list read from a message
// node, and what the kept property context gives on demand afterwards (bodies, preview, attachments).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_format/pst/utf8/ltp/property_context.hpp"
#include "file_format/pst/utf8/messaging/attachment.hpp"
#include "file_format/pst/utf8/messaging/message_reads.hpp"
#include "file_format/pst/utf8/messaging/property_value_converters.hpp"
#include "file_format/pst/utf8/messaging_error.hpp"
#include "file_format/pst/utf8/ndb/node_database.hpp"

namespace velmor::file_format::pst::utf8::messaging {

// PidTagImportance: Low (0), Normal (1), High (2), or Other carrying any other stored number.
struct MessageImportance {
  enum class Tag : std::uint8_t { Low, Normal, High, Other };
  Tag tag = Tag::Normal;
  std::int32_t other = 0;  // the stored number of Other

  static MessageImportance from_stored(std::int32_t value);
  bool operator==(const MessageImportance&) const = default;
};

// PidTagSensitivity: Normal (0), Personal (1), Private (2), Confidential (3), or Other.
struct MessageSensitivity {
  enum class Tag : std::uint8_t { Normal, Personal, Private, Confidential, Other };
  Tag tag = Tag::Normal;
  std::int32_t other = 0;  // the stored number of Other

  static MessageSensitivity from_stored(std::int32_t value);
  bool operator==(const MessageSensitivity&) const = default;
};

// One row of a message's attachment table.
struct AttachmentPreview {
  std::uint32_t attachment_id = 0;       // the row id: the attachment's subnode id in the message node
  std::optional<std::string> file_name;  // PidTagAttachFilename (0x3704)
  std::optional<std::int32_t> size;      // PidTagAttachSize (0x0E20)
  bool operator==(const AttachmentPreview&) const = default;
};

// Whether a message class makes a message an e-mail: "IPM.Note" exactly, same case, same length. A C string's
// terminator stored with the value is not part of the class (the text converters drop it; a class given as
// stored is looked at without it). The one rule for every part of the program that counts e-mails.
bool is_email_class(std::optional<std::string_view> message_class);

class NormalMessage {
 public:
  ndb::NodeBTreeLeafEntry node_entry;
  ltp::PropertyContext property_context;  // kept whole: bodies and attachments are read from it later
  std::optional<std::string> message_class;                // 0x001A
  std::optional<std::string> subject;                      // 0x0037, control characters removed
  std::optional<std::string> sender_name;                  // 0x0C1A
  std::optional<std::vector<std::string>> display_to;      // 0x0E04, split at ";"
  std::optional<std::vector<std::string>> display_cc;      // 0x0E03
  std::optional<std::vector<std::string>> display_bcc;     // 0x0E02
  std::optional<NaiveDateTime> message_delivery_time;      // 0x0E06
  std::optional<NaiveDateTime> creation_time;              // 0x3007
  std::optional<NaiveDateTime> last_modification_time;     // 0x3008
  std::optional<bool> has_attachments;                     // 0x0E1B
  std::optional<MessageImportance> importance;             // 0x0017
  std::optional<MessageSensitivity> sensitivity;           // 0x0036
  std::optional<std::int32_t> message_size;                // 0x0E08
  std::optional<std::string> conversation_topic;           // 0x0070
  // Rows of the attachment table by attachment id; absent when the table is missing or unreadable.
  std::optional<std::map<std::uint32_t, AttachmentPreview>> attachment_previews;

  // Fails only when the node or its property context cannot be read, or when the read passes the message's
  // budget (ReadBudgetExceeded); a missing or malformed property leaves its field absent. The texts are read
  // no further than the limits' text_bytes. The node type of `entry` is not looked at.
  //
  // Every later read through the message (bodies, attachments, attachment names) is charged to the same
  // budget, and fails with ReadBudgetExceeded past it.
  static MessagingResult<NormalMessage> read(const ndb::NodeDatabase& db, const ndb::NodeBTreeLeafEntry& entry,
                                             MessageReadLimits limits = {});
  // The same property context read, decoding only what a message list and the word index take: the class,
  // subject, sender name, display lists and delivery time. Every other field is left absent and the
  // attachment table unread (attachment_names reads it); bodies read as from `read`.
  static MessagingResult<NormalMessage> read_listing(const ndb::NodeDatabase& db, const ndb::NodeBTreeLeafEntry& entry,
                                                     MessageReadLimits limits = {});

  // True exactly for the class "IPM.Note" (is_email_class).
  bool is_email() const;
  // Every name of display_to, display_cc and display_bcc, in that order.
  std::vector<std::string_view> recipient_names() const;

  // The bodies tell "absent" (a value of nullopt: the message has no such property) from "unreadable" (an
  // error: the property's bytes cannot be read, or are not text of their encoding, bodyNotDecodable).
  // PidTagBody (0x1000) decoded from UTF-16.
  MessagingResult<std::optional<std::string>> plain_text_body(const ndb::NodeDatabase& db) const;
  // PidTagBodyHtml (0x1013) when its bytes are UTF-8, with its style elements removed.
  MessagingResult<std::optional<std::string>> html_body(const ndb::NodeDatabase& db) const;
  // The plain text body, else the HTML body converted to plain text; absent when neither is there. When
  // neither gives a text and one of them is unreadable, that one's error (the plain text body's first).
  MessagingResult<std::optional<std::string>> normalized_body(const ndb::NodeDatabase& db) const;
  // The normalized body's first `limit` characters followed by "..." (always); absent without a body.
  MessagingResult<std::optional<std::string>> body_preview(const ndb::NodeDatabase& db, std::size_t limit) const;
  // The attachment held in this message's subnode `attachment_id`: AttachmentIdNotFound when the message
  // has no such subnode, Ndb or Ltp when its node or property context cannot be read.
  MessagingResult<Attachment> get_attachment(const ndb::NodeDatabase& db, std::uint32_t attachment_id) const;
  // The same without its data (Attachment::read_without_data).
  MessagingResult<Attachment> get_attachment_without_data(const ndb::NodeDatabase& db,
                                                          std::uint32_t attachment_id) const;
  // The name an attachment of the table is shown and found under. The table holds only the short name
  // (0x3704, empty in some files); the attachment itself holds its long file name (0x3707) and display name
  // (0x3001): the first of long name, table name and display name that is not empty. An attachment that
  // does not read keeps the table's name.
  std::optional<std::string> attachment_name(const ndb::NodeDatabase& db, const AttachmentPreview& preview) const;
  // attachment_name of every row of the attachment table that has one, by attachment id; the table is read
  // for it (its file names only) when the message was read without it.
  std::vector<std::string> attachment_names(const ndb::NodeDatabase& db) const;

  // The decoded bytes read for this message so far, all reads through it counted.
  std::uint64_t read_bytes() const { return read_bytes_; }

 private:
  MessageReadLimits limits_;
  // Counted by the const reads too: a message is read by one thread at a time.
  mutable std::uint64_t read_bytes_ = 0;

  friend MessagingResult<NormalMessage> read_normal_message_fields(const ndb::NodeDatabase&,
                                                                   const ndb::NodeBTreeLeafEntry&, MessageReadLimits,
                                                                   bool);
};

// Helpers of the message fields, exposed for their own tests.
// Removes every control character (U+0000 to U+001F and U+007F to U+009F) from UTF-8 text.
std::string remove_control_characters(std::string_view text);
// Splits at ";", trims Unicode white space off each piece and drops empty pieces.
std::vector<std::string> split_display_list(std::string_view text);
// The first `limit` Unicode scalar values of UTF-8 text (all of it when shorter) followed by "...".
std::string preview_of(std::string_view text, std::size_t limit);

}  // namespace velmor::file_format::pst::utf8::messaging
