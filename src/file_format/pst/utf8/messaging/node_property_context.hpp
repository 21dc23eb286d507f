// Reading a folder, message or attachment node into its property context: the first step of every record read.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "file_format/pst/utf8/ltp/property_context.hpp"
#include "file_format/pst/utf8/messaging_error.hpp"
#include "file_format/pst/utf8/ndb/node_database.hpp"

namespace velmor::file_format::pst::utf8::messaging {

// Called with the node id of every top-level node (folder or message) whose property context is about to be
// read, from whichever thread reads it; none by default. Tests set it to count how often a pass reads a
// node; nothing else may.
using PropertyContextReadHook = void (*)(ndb::NodeId nid);
inline std::atomic<PropertyContextReadHook> property_context_read_hook{nullptr};

// `entry` is a node B-tree leaf entry (a folder or message) or a subnode entry (an attachment).
template <class Entry>
MessagingResult<ltp::PropertyContext> read_node_property_context(const ndb::NodeDatabase& db, const Entry& entry) {
  if constexpr (std::is_same_v<Entry, ndb::NodeBTreeLeafEntry>) {
    if (const auto hook = property_context_read_hook.load(std::memory_order_relaxed)) hook(entry.nid);
  }
  auto node = db.read_node(entry);
  if (!node) return std::unexpected(MessagingError(std::move(node.error())));
  auto pc = ltp::PropertyContext::read(std::move(*node));
  if (!pc) return std::unexpected(MessagingError(std::move(pc.error())));
  return std::move(*pc);
}

}  // namespace velmor::file_format::pst::utf8::messaging
