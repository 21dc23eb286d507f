/*
 * Builds a folder record from the folder node's property context and from two tables that live in
 * nodes of their own, and lets Pst look a folder up by node id. The tables are found by arithmetic
 * on the folder's id, not by a stored link. The property context is read first and is the only
 * part whose failure ends the read; after that, each property and each table succeeds or fails
 * independently of the others.
 */
#include "file_format/pst/utf8/messaging/folder.hpp"

#include "file_format/pst/utf8/messaging/node_property_context.hpp"

#include "file_format/pst/pst.hpp"
#include "file_format/pst/utf8/ltp/property_context.hpp"
#include "file_format/pst/utf8/ltp/table_context.hpp"
#include "file_format/pst/utf8/messaging/property_tags.hpp"
#include "file_format/pst/utf8/messaging/property_value_converters.hpp"
#include "file_format/pst/utf8/ndb/node.hpp"

namespace velmor::file_format::pst::utf8::messaging {

namespace {

// Node types fill the low five bits of a node id, so these values must stay below 0x20 to be
// combined with an id in table_row_ids.
constexpr std::uint32_t kHierarchyTableType = 0x0D;
constexpr std::uint32_t kContentsTableType = 0x0E;

// The row ids of the folder's table of the given node type; an absent table gives none, a table that is there
// but does not read gives its error.
MessagingResult<std::vector<std::uint32_t>> table_row_ids(const ndb::NodeDatabase& db, ndb::NodeId folder,
                                                          std::uint32_t table_type, const ndb::NodeBTree& node_btree) {
  // The table shares the folder's id except for the type bits. For folder 0x8082, clearing the low
  // five bits gives 0x8080, so its hierarchy table is node 0x808D and its contents table 0x808E.
  const auto found = node_btree.find(ndb::NodeId{(folder.value & ~0x1Fu) | table_type});
  if (found == node_btree.end()) return std::vector<std::uint32_t>{};
  auto node = db.read_node(found->second);
  if (!node) return std::unexpected(MessagingError(std::move(node.error())));
  auto table = ltp::TableContext::read(std::move(*node));
  if (!table) return std::unexpected(MessagingError(std::move(table.error())));
  return table->row_ids();
}

}  // namespace

MessagingResult<NormalFolder> NormalFolder::read(const ndb::NodeDatabase& db, const ndb::NodeBTreeLeafEntry& entry) {
  return read(db, entry, db.node_btree());
}

MessagingResult<NormalFolder> NormalFolder::read(const ndb::NodeDatabase& db, const ndb::NodeBTreeLeafEntry& entry,
                                                 const ndb::NodeBTree& node_btree) {
  auto pc = read_node_property_context(db, entry);
  if (!pc) return std::unexpected(std::move(pc.error()));

  const auto data = ltp::data_trees(db);
  // Folds every failure into an absent value, so a missing property and a damaged one look alike
  // in the folder record.
  auto property = [&](ltp::PropertyId id) -> std::optional<std::vector<std::uint8_t>> {
    auto value = pc->get_property(data, id);
    if (!value) return std::nullopt;
    return std::move(*value);
  };
  NormalFolder folder;
  if (auto v = property(tags::kDisplayName)) folder.display_name = data_to_utf16_string(*v);
  if (auto v = property(tags::kContentCount)) folder.content_count = data_to_i32(*v);
  if (auto v = property(tags::kContentUnreadCount)) folder.content_unread_count = data_to_i32(*v);
  if (auto v = property(tags::kSubfolders)) folder.has_subfolders = data_to_bool(*v);

  // A failure here is stored and not returned, so the contents table below is still read when the
  // hierarchy table is damaged.
  if (auto ids = table_row_ids(db, entry.nid, kHierarchyTableType, node_btree)) {
    for (auto id : *ids) folder.child_folder_ids.push_back(FolderNodeId{id});
  } else {
    folder.hierarchy_table_error = std::move(ids.error());
  }
  if (auto ids = table_row_ids(db, entry.nid, kContentsTableType, node_btree)) {
    for (auto id : *ids) folder.message_ids.push_back(ndb::NodeId{id});
  } else {
    folder.contents_table_error = std::move(ids.error());
  }
  return folder;
}

}  // namespace velmor::file_format::pst::utf8::messaging

namespace velmor::file_format::pst {

// An id that is not in the node tree gives DanglingFolderId; one that is found but cannot be read
// gives FailedToReadFolder with the underlying error inside, so callers can tell the two apart.
PstResult<utf8::messaging::NormalFolder> Pst::read_normal_folder(utf8::ndb::NodeId id) const {
  const auto found = node_btree().find(id);
  if (found == node_btree().end()) return std::unexpected(PstError::Kind::DanglingFolderId);
  auto folder = utf8::messaging::NormalFolder::read(database(), found->second);
  if (!folder) return std::unexpected(PstError(PstError::Kind::FailedToReadFolder, std::move(folder.error())));
  return std::move(*folder);
}

}  // namespace velmor::file_format::pst
