/*
 * Reads message nodes into NormalMessage records and later serves their bodies, previews and
 * attachments on request. read_normal_message_fields does the first part and leaves the property
 * context in the message, so later calls can fetch more without opening the node again. Each of
 * those calls builds a new MessageReads from the message's saved limits and running byte count, so
 * the first read and everything fetched afterwards draw on one budget. The Pst methods at the end
 * look up nodes, supply the database and turn read errors into PstError where their result type
 * asks for it.
 */
#include "file_format/pst/utf8/messaging/message.hpp"

#include "file_format/pst/utf8/messaging/node_property_context.hpp"

#include <utility>

#include "file_format/html/html_to_text.hpp"
#include "file_format/html/sanitize.hpp"
#include "file_format/pst/pst.hpp"
#include "file_format/pst/utf8/ltp/table_context.hpp"
#include "file_format/pst/utf8/messaging/property_tags.hpp"
#include "file_format/pst/utf8/ndb/node.hpp"

namespace velmor::file_format::pst::utf8::messaging {

namespace {

// Compared with the low five bits of a subnode's id, which hold its type.
constexpr std::uint8_t kAttachmentTableType = 0x11;

// The code point that starts at `text[i]` and its length in bytes; the text is valid UTF-8 (every text here
// comes from a strict decoder), but a stray byte still reads as one code point of one byte.
std::pair<std::uint32_t, std::size_t> decode_at(std::string_view text, std::size_t i) {
  const auto b0 = static_cast<std::uint8_t>(text[i]);
  std::size_t length = 1;
  std::uint32_t cp = b0;
  // The tests run from the highest lead byte down because each one only has a lower bound; a byte
  // below 0xC0 keeps the length of 1 set above.
  if (b0 >= 0xF0) {
    length = 4;
    cp = b0 & 0x07;
  } else if (b0 >= 0xE0) {
    length = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xC0) {
    length = 2;
    cp = b0 & 0x1F;
  }
  // A sequence cut off by the end of the text counts as one byte, so the loops that call this move
  // forward by at least one and do not step past the end.
  if (i + length > text.size()) return {b0, 1};
  // Each following byte adds its low six bits. For C2 A0, 0x02 shifted by six is 0x80, and adding
  // 0x20 gives 0xA0, the no-break space.
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
  return {cp, length};
}

// Unicode White_Space.
bool is_white_space(std::uint32_t cp) {
  // Takes a code point and not a byte because several of these, 0x85 and 0xA0 among them, take
  // more than one byte in UTF-8.
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// The result is a view into `text`, so it is valid only as long as the caller's text;
// split_display_list copies it at once.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [cp, length] = decode_at(text, begin);
    if (!is_white_space(cp)) break;
    begin += length;
  }
  // Code points are found going forward; the end of the last non-white one is the trimmed end.
  std::size_t end = begin;
  // For two spaces, "a b" and two more spaces, begin is 2 and end moves to 3 after the "a" and to
  // 5 after the "b", which leaves "a b". Text that is all white space has begin at its end and
  // gives an empty view.
  for (std::size_t i = begin; i < text.size();) {
    const auto [cp, length] = decode_at(text, i);
    i += length;
    if (!is_white_space(cp)) end = i;
  }
  return text.substr(begin, end - begin);
}

// The attachment table's rows (without their sizes when `with_sizes` is false); absent when the message has no
// attachment table subnode or it cannot be read. The matrix is read once for the whole table, not once per
// cell, and every file name through the reads' text limit.
std::optional<std::map<std::uint32_t, AttachmentPreview>> read_attachment_previews(MessageReads& reads,
                                                                                   const ltp::SubnodeMap& subnodes,
                                                                                   bool with_sizes = true) {
  const ndb::SubnodeLeafEntry* table_entry = nullptr;
  // Takes the first subnode of the table type that the map yields and ignores any others.
  for (const auto& [nid, entry] : subnodes) {
    if ((nid.value & 0x1F) == kAttachmentTableType) {
      table_entry = &entry;
      break;
    }
  }
  if (table_entry == nullptr) return std::nullopt;
  auto table = reads.table_context(*table_entry);
  if (!table) return std::nullopt;

  // A matrix that cannot be read leaves every cell absent, as each cell's own read would.
  const auto matrix = reads.matrix(*table);
  std::map<std::uint32_t, AttachmentPreview> previews;
  for (const auto row_id : table->row_ids()) {
    AttachmentPreview preview;
    // The row id doubles as the attachment's subnode id: get_attachment looks it up in the
    // message's subnodes.
    preview.attachment_id = row_id;
    if (matrix) {
      if (with_sizes) {
        if (auto v = reads.cell(*table, *matrix, row_id, tags::kAttachSize)) preview.size = data_to_i32(*v);
      }
      preview.file_name = reads.text_cell(*table, *matrix, row_id, tags::kAttachFilename);
    }
    // The map orders the previews by id, and a row id that came up twice would keep its last
    // preview.
    previews.insert_or_assign(row_id, std::move(preview));
  }
  return previews;
}

// Keeps two cases apart: an absent property gives an absent list, while one that holds only
// separators or white space gives an empty list.
std::optional<std::vector<std::string>> display_list(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return split_display_list(*text);
}

}  // namespace

// The number is kept only for values without a tag of their own: 2 gives High with 0, while 7
// gives Other with 7. No stored value is rejected.
MessageImportance MessageImportance::from_stored(std::int32_t value) {
  switch (value) {
    case 0: return {Tag::Low, 0};
    case 1: return {Tag::Normal, 0};
    case 2: return {Tag::High, 0};
    default: return {Tag::Other, value};
  }
}

// Follows the same scheme as importance, with one more known value: 3 gives Confidential with 0,
// and 4 gives Other with 4.
MessageSensitivity MessageSensitivity::from_stored(std::int32_t value) {
  switch (value) {
    case 0: return {Tag::Normal, 0};
    case 1: return {Tag::Personal, 0};
    case 2: return {Tag::Private, 0};
    case 3: return {Tag::Confidential, 0};
    default: return {Tag::Other, value};
  }
}

// Control characters are dropped with nothing put in their place, so "a", a tab and "b" become
// "ab".
std::string remove_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto [cp, length] = decode_at(text, i);
    // The test needs whole code points, since a byte from 0x80 to 0x9F can be part of an ordinary
    // letter: C3 89 decodes to 0xC9 and is kept, although 0x89 alone lies in the control range.
    const bool control = cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
    if (!control) out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

std::vector<std::string> split_display_list(std::string_view text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // Allowing start to equal the size lets empty text, or text that ends in a semicolon, yield one
  // last empty piece, which is then dropped. The last piece sets start to size + 1, and that ends
  // the loop. "Ann; Bob;" gives "Ann" and "Bob".
  while (start <= text.size()) {
    auto stop = text.find(';', start);
    if (stop == std::string_view::npos) stop = text.size();
    const auto piece = trim_white_space(text.substr(start, stop - start));
    if (!piece.empty()) names.emplace_back(piece);
    start = stop + 1;
  }
  return names;
}

// The limit counts code points, so a multi-byte character is not cut in half. The dots are added
// even when nothing was left out: "Hi" with a limit of 10 gives "Hi...".
std::string preview_of(std::string_view text, std::size_t limit) {
  std::size_t end = 0;
  for (std::size_t count = 0; count < limit && end < text.size(); ++count) end += decode_at(text, end).second;
  std::string out;
  out.reserve(end + 3);  // one allocation for the text and its dots
  out.append(text.substr(0, end));
  out += "...";
  return out;
}

// Serves both the full read and the listing; `whole` decides whether the fields after the delivery
// time are read.
MessagingResult<NormalMessage> read_normal_message_fields(const ndb::NodeDatabase& db,
                                                          const ndb::NodeBTreeLeafEntry& entry,
                                                          MessageReadLimits limits, bool whole) {
  NormalMessage message;
  // The count lives in the message itself, so what is spent here still counts when a body or
  // attachment is fetched later.
  MessageReads reads(db, limits, message.read_bytes_);
  auto pc = reads.property_context(entry);
  if (!pc) return std::unexpected(std::move(pc.error()));

  // These helpers turn a failed read into an absent field, so one bad property does not fail the
  // message; running out of budget is caught once, after all the reads.
  auto property = [&](ltp::PropertyId id) { return reads.value_or_none(*pc, id); };
  auto text = [&](ltp::PropertyId id) { return reads.text(*pc, id); };
  auto time = [](const std::optional<ltp::PropertyValue>& v) -> std::optional<NaiveDateTime> {
    if (!v) return std::nullopt;
    return data_to_naive_date_time(v->bytes());
  };
  auto i32 = [](const std::optional<ltp::PropertyValue>& v) -> std::optional<std::int32_t> {
    if (!v) return std::nullopt;
    return data_to_i32(v->bytes());
  };

  message.node_entry = entry;
  message.limits_ = limits;
  // The properties are read in this order: class, subject, sender, the three display lists, three times,
  // has-attachments, importance, sensitivity, size, conversation topic.
  message.message_class = text(tags::kMessageClass);
  if (auto subject = text(tags::kSubject)) message.subject = remove_control_characters(*subject);
  message.sender_name = text(tags::kSenderName);
  message.display_to = display_list(text(tags::kDisplayTo));
  message.display_cc = display_list(text(tags::kDisplayCc));
  message.display_bcc = display_list(text(tags::kDisplayBcc));
  message.message_delivery_time = time(property(tags::kMessageDeliveryTime));
  // In a listing the fields below stay absent. For attachment_previews that matters later:
  // attachment_names takes it as the sign to read the table itself.
  if (whole) {
    message.creation_time = time(property(tags::kCreationTime));
    message.last_modification_time = time(property(tags::kLastModificationTime));
    if (auto v = property(tags::kHasAttachments)) message.has_attachments = data_to_bool(v->bytes());
    if (auto v = i32(property(tags::kImportance))) message.importance = MessageImportance::from_stored(*v);
    if (auto v = i32(property(tags::kSensitivity))) message.sensitivity = MessageSensitivity::from_stored(*v);
    message.message_size = i32(property(tags::kMessageSize));
    message.conversation_topic = text(tags::kConversationTopic);
    message.attachment_previews = read_attachment_previews(reads, pc->subnodes);
  }
  // A message that reads more than its budget fails as a whole: a list that showed it without the values
  // past the budget would show it as something it is not.
  if (reads.exceeded()) return std::unexpected(MessagingError::Kind::ReadBudgetExceeded);
  // Has to come after the last read, because the helpers above and the attachment table all work
  // on *pc.
  message.property_context = std::move(*pc);
  return message;
}

MessagingResult<NormalMessage> NormalMessage::read(const ndb::NodeDatabase& db, const ndb::NodeBTreeLeafEntry& entry,
                                                   MessageReadLimits limits) {
  return read_normal_message_fields(db, entry, limits, true);
}

MessagingResult<NormalMessage> NormalMessage::read_listing(const ndb::NodeDatabase& db,
                                                           const ndb::NodeBTreeLeafEntry& entry,
                                                           MessageReadLimits limits) {
  return read_normal_message_fields(db, entry, limits, false);
}

// The match is exact and case-sensitive once trailing NUL characters are dropped, so a longer
// class such as "IPM.Note.Custom" does not count as email.
bool is_email_class(std::optional<std::string_view> message_class) {
  if (!message_class) return false;
  std::string_view c = *message_class;
  while (!c.empty() && c.back() == '\0') c.remove_suffix(1);
  return c == "IPM.Note";
}

bool NormalMessage::is_email() const { return is_email_class(message_class); }

// The views point into this message's own lists and must not outlive it. Names come in the order
// To, Cc, Bcc, and one that stands in two lists appears twice.
std::vector<std::string_view> NormalMessage::recipient_names() const {
  std::vector<std::string_view> names;
  for (const auto* list : {&display_to, &display_cc, &display_bcc}) {
    if (!*list) continue;
    for (const auto& name : **list) names.emplace_back(name);
  }
  return names;
}

// There are three outcomes: an error when the body is there but cannot be read or decoded, an
// empty optional when there is none, and the text otherwise. Unlike the fields of the first read,
// a bad body is not passed off as a missing one.
MessagingResult<std::optional<std::string>> NormalMessage::plain_text_body(const ndb::NodeDatabase& db) const {
  MessageReads reads(db, limits_, read_bytes_);
  auto value = reads.value(property_context, tags::kBody);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return std::nullopt;
  auto text = data_to_utf16_string((*value)->bytes());
  if (!text) return std::unexpected(MessagingError::Kind::BodyNotDecodable);
  return text;
}

MessagingResult<std::optional<std::string>> NormalMessage::html_body(const ndb::NodeDatabase& db) const {
  MessageReads reads(db, limits_, read_bytes_);
  auto value = reads.value(property_context, tags::kBodyHtml);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return std::nullopt;
  auto text = data_to_utf8_string((*value)->bytes());
  if (!text) return std::unexpected(MessagingError::Kind::BodyNotDecodable);
  // Sanitizing happens here, so normalized_body and the previews made from it also work on
  // sanitized HTML.
  return html::sanitize(std::move(*text));
}

MessagingResult<std::optional<std::string>> NormalMessage::normalized_body(const ndb::NodeDatabase& db) const {
  auto plain = plain_text_body(db);
  // Tests that a plain body is present, not that it has text, so a stored empty string is returned
  // as it is. An error does not end the search, because the HTML body may still read.
  if (plain && *plain) return plain;
  auto html = html_body(db);
  if (html && *html) return html::html_to_text(**html);
  // Reached only when neither body could be used. The plain body's error takes precedence over the
  // HTML body's, and an absent result means that both are truly missing.
  if (!plain) return plain;
  if (!html) return html;
  return std::nullopt;
}

MessagingResult<std::optional<std::string>> NormalMessage::body_preview(const ndb::NodeDatabase& db,
                                                                        std::size_t limit) const {
  auto body = normalized_body(db);
  // Errors and absent bodies pass through unchanged, so the dots are added only to a body that
  // exists.
  if (!body || !*body) return body;
  return preview_of(**body, limit);
}

MessagingResult<Attachment> NormalMessage::get_attachment(const ndb::NodeDatabase& db,
                                                          std::uint32_t attachment_id) const {
  const auto found = property_context.subnodes.find(ndb::NodeId{attachment_id});
  if (found == property_context.subnodes.end()) return std::unexpected(MessagingError::Kind::AttachmentIdNotFound);
  // Goes on from the message's byte count, so each attachment opened leaves less of the budget for
  // the next.
  MessageReads reads(db, limits_, read_bytes_);
  return Attachment::read(reads, found->second);
}

MessagingResult<Attachment> NormalMessage::get_attachment_without_data(const ndb::NodeDatabase& db,
                                                                       std::uint32_t attachment_id) const {
  const auto found = property_context.subnodes.find(ndb::NodeId{attachment_id});
  if (found == property_context.subnodes.end()) return std::unexpected(MessagingError::Kind::AttachmentIdNotFound);
  MessageReads reads(db, limits_, read_bytes_);
  return Attachment::read_without_data(reads, found->second);
}

std::optional<std::string> NormalMessage::attachment_name(const ndb::NodeDatabase& db,
                                                          const AttachmentPreview& preview) const {
  // Opens the attachment's own node to get its long name and display name; the preview brings only
  // the file name from the table.
  auto own = get_attachment_without_data(db, preview.attachment_id);
  // An attachment whose node cannot be read, or that exceeds the budget, is still listed under its
  // table name if it has one.
  if (!own) return preview.file_name;
  return Attachment::attachment_name(own->long_file_name, preview.file_name, own->display_name);
}

std::vector<std::string> NormalMessage::attachment_names(const ndb::NodeDatabase& db) const {
  // Declared outside the block below because `previews` may point to it until the end of the
  // method.
  std::optional<std::map<std::uint32_t, AttachmentPreview>> read;
  const auto* previews = &attachment_previews;
  if (!attachment_previews) {
    MessageReads reads(db, limits_, read_bytes_);
    // Sizes are skipped since only names are wanted, and reading them would use up budget.
    read = read_attachment_previews(reads, property_context.subnodes, false);
    previews = &read;
  }
  std::vector<std::string> names;
  if (!*previews) return names;
  for (const auto& [id, attachment] : **previews) {
    // An attachment without a usable name is left out, so positions in the result need not match
    // those in the previews.
    if (auto name = attachment_name(db, attachment)) names.push_back(std::move(*name));
  }
  return names;
}

}  // namespace velmor::file_format::pst::utf8::messaging

namespace velmor::file_format::pst {

using utf8::messaging::Attachment;
using utf8::messaging::NormalMessage;

namespace {

// The message of a node id as `read` reads its node.
template <class Read>
PstResult<NormalMessage> read_message_node(const Pst& pst, utf8::ndb::NodeId id, Read read) {
  // Keeps an unknown id (DanglingMessageId) apart from a message that is there but fails to read
  // (FailedToReadMessage, with the cause inside), for the full read and the listing alike.
  const auto found = pst.node_btree().find(id);
  if (found == pst.node_btree().end()) return std::unexpected(PstError::Kind::DanglingMessageId);
  auto message = read(pst.database(), found->second);
  if (!message) return std::unexpected(PstError(PstError::Kind::FailedToReadMessage, std::move(message.error())));
  return std::move(*message);
}

}  // namespace

PstResult<NormalMessage> Pst::read_normal_message(utf8::ndb::NodeId id) const {
  return read_message_node(*this, id, [](const auto& db, const auto& entry) { return NormalMessage::read(db, entry); });
}

PstResult<NormalMessage> Pst::read_message_listing(utf8::ndb::NodeId id) const {
  return read_message_node(*this, id,
                           [](const auto& db, const auto& entry) { return NormalMessage::read_listing(db, entry); });
}

BodyResult Pst::get_message_plain_text_body(const NormalMessage& message) const {
  return message.plain_text_body(database());
}

BodyResult Pst::get_message_html_body(const NormalMessage& message) const { return message.html_body(database()); }

BodyResult Pst::get_message_normalized_body(const NormalMessage& message) const {
  return message.normalized_body(database());
}

BodyResult Pst::get_message_preview(const NormalMessage& message) const {
  // The limit is in code points, and the three dots come on top of it.
  return message.body_preview(database(), kMessagePreviewLimit);
}

// Reads the whole message first, on a fresh budget each time, and passes on its error unchanged. A
// caller that already holds the message can use the other overload, which skips that read and
// charges the message's own count.
PstResult<Attachment> Pst::read_attachment(utf8::ndb::NodeId message_id, std::uint32_t attachment_id) const {
  auto message = read_normal_message(message_id);
  if (!message) return std::unexpected(std::move(message.error()));
  return read_attachment(*message, attachment_id);
}

PstResult<Attachment> Pst::read_attachment(const NormalMessage& message, std::uint32_t attachment_id) const {
  auto attachment = message.get_attachment(database(), attachment_id);
  if (!attachment)
    return std::unexpected(PstError(PstError::Kind::FailedToReadAttachment, std::move(attachment.error())));
  return std::move(*attachment);
}

}  // namespace velmor::file_format::pst
