/*
 * Turns an attachment subnode into an Attachment by way of its property context. The four public
 * readers all end in read_attachment and differ in two choices: whether the data bytes are
 * fetched, and which byte counter is charged. The overloads that take a database start a counter
 * at zero for that one attachment, while those that take a MessageReads carry on the count of the
 * message being read. The choice of a name stands apart from reading and works on three strings
 * alone, so a caller can combine names from different sources.
 */
#include "file_format/pst/utf8/messaging/attachment.hpp"

#include "file_format/pst/utf8/messaging/node_property_context.hpp"

#include "file_format/pst/utf8/ltp/property_context.hpp"
#include "file_format/pst/utf8/messaging/property_tags.hpp"
#include "file_format/pst/utf8/messaging/property_value_converters.hpp"

namespace velmor::file_format::pst::utf8::messaging {

namespace {

MessagingResult<Attachment> read_attachment(MessageReads& reads, const ndb::SubnodeLeafEntry& entry, bool with_data) {
  auto pc = reads.property_context(entry);
  if (!pc) return std::unexpected(std::move(pc.error()));

  const auto data = ltp::data_trees(reads.db());
  // Gives an absent value on failure, not an error, which is why the budget has to be checked
  // separately below.
  auto text = [&](ltp::PropertyId id) { return reads.text(*pc, id); };
  Attachment attachment;
  attachment.long_file_name = text(tags::kAttachLongFilename);
  attachment.file_name = text(tags::kAttachFilename);
  attachment.display_name = text(tags::kDisplayName);
  if (auto v = reads.value_or_none(*pc, tags::kAttachMethod)) attachment.method = data_to_i32(v->bytes());
  if (auto v = reads.value_or_none(*pc, tags::kAttachSize)) attachment.size = data_to_i32(v->bytes());
  // Must come after the names and numbers: a value lost to the budget looks the same as a missing
  // property, and without this check a cut-short attachment would be returned as a complete one.
  if (reads.exceeded()) return std::unexpected(MessagingError::Kind::ReadBudgetExceeded);
  if (with_data) {
    // The data: absent when the attachment has none; when it is there but does not read (a damaged block of
    // its data tree), the attachment fails rather than show as one without data. An embedded message's
    // 0x3701 is an object reference, not data, and keeps being left absent.
    auto bytes = pc->get_property(data, tags::kAttachDataBinary);
    if (bytes) {
      attachment.data = std::move(*bytes);
    } else if (bytes.error().kind != ltp::LtpError::Kind::ItemNotFoundOnBTreeOnHeap && !attachment.is_embedded_message()) {
      return std::unexpected(MessagingError(std::move(bytes.error())));
    }
  }
  return attachment;
}

}  // namespace

MessagingResult<Attachment> Attachment::read(const ndb::NodeDatabase& db, const ndb::SubnodeLeafEntry& entry) {
  std::uint64_t used = 0;
  MessageReads reads(db, {}, used);
  return read_attachment(reads, entry, true);
}

MessagingResult<Attachment> Attachment::read_without_data(const ndb::NodeDatabase& db,
                                                          const ndb::SubnodeLeafEntry& entry) {
  std::uint64_t used = 0;
  MessageReads reads(db, {}, used);
  return read_attachment(reads, entry, false);
}

MessagingResult<Attachment> Attachment::read(MessageReads& reads, const ndb::SubnodeLeafEntry& entry) {
  return read_attachment(reads, entry, true);
}

MessagingResult<Attachment> Attachment::read_without_data(MessageReads& reads, const ndb::SubnodeLeafEntry& entry) {
  return read_attachment(reads, entry, false);
}

std::optional<std::string> Attachment::attachment_name(const std::optional<std::string>& long_file_name,
                                                       const std::optional<std::string>& file_name,
                                                       const std::optional<std::string>& display_name) {
  // The order of this list is the order of preference. With an empty long name and a file name of
  // "A.TXT", the loop passes over the first and returns "A.TXT".
  for (const auto* name : {&long_file_name, &file_name, &display_name}) {
    if (*name && !(*name)->empty()) return **name;
  }
  return std::nullopt;
}

}  // namespace velmor::file_format::pst::utf8::messaging
