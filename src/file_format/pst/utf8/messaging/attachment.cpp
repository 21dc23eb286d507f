#include "file_format/pst/utf8/messaging/attachment.hpp"

#include "file_format/pst/utf8/messaging/node_property_context.hpp"

#include "file_format/pst/utf8/ltp/property_context.hpp"
#include "file_format/pst/utf8/messaging/property_value_converters.hpp"

namespace velmor::file_format::pst::utf8::messaging {

MessagingResult<Attachment> Attachment::read(const ndb::NodeDatabase& db, const ndb::SubnodeLeafEntry& entry) {
  auto pc = read_node_property_context(db, entry);
  if (!pc) return std::unexpected(std::move(pc.error()));

  const auto data = ltp::data_trees(db);
  Attachment attachment;
  if (auto v = pc->get_property(data, ltp::PropertyId{0x3704})) attachment.file_name = data_to_utf16_string(*v);
  if (auto v = pc->get_property(data, ltp::PropertyId{0x0E20})) attachment.size = data_to_i32(*v);
  if (auto v = pc->get_property(data, ltp::PropertyId{0x3701})) attachment.data = std::move(*v);
  return attachment;
}

}  // namespace velmor::file_format::pst::utf8::messaging
