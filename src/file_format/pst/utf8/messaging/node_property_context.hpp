// Reading a folder, message or attachment node into its property context: the first step of every record read.
#pragma once

#include "file_format/pst/utf8/ltp/property_context.hpp"
#include "file_format/pst/utf8/messaging_error.hpp"
#include "file_format/pst/utf8/ndb/node_database.hpp"

namespace velmor::file_format::pst::utf8::messaging {

// `entry` is a node B-tree leaf entry (a folder or message) or a subnode entry (an attachment).
template <class Entry>
MessagingResult<ltp::PropertyContext> read_node_property_context(const ndb::NodeDatabase& db, const Entry& entry) {
  auto node = db.read_node(entry);
  if (!node) return std::unexpected(MessagingError(std::move(node.error())));
  auto pc = ltp::PropertyContext::read(std::move(*node));
  if (!pc) return std::unexpected(MessagingError(std::move(pc.error())));
  return std::move(*pc);
}

}  // namespace velmor::file_format::pst::utf8::messaging
