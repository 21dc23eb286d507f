// Normal folders: the folder record read from a folder node, its hierarchy table and its contents table.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "file_format/pst/utf8/messaging_error.hpp"
#include "file_format/pst/utf8/ndb/node_database.hpp"

namespace velmor::file_format::pst::utf8::messaging {

// The node id of a child folder as its parent's hierarchy table lists it.
struct FolderNodeId {
  std::uint32_t value = 0;
  ndb::NodeId node_id() const { return ndb::NodeId{value}; }
  auto operator<=>(const FolderNodeId&) const = default;
};

struct NormalFolder {
  std::vector<FolderNodeId> child_folder_ids;  // row ids of the hierarchy table, ascending
  std::vector<ndb::NodeId> message_ids;        // row ids of the contents table, ascending
  std::optional<std::string> display_name;      // PidTagDisplayName (0x3001)
  std::optional<std::int32_t> content_count;    // PidTagContentCount (0x3602)
  std::optional<std::int32_t> content_unread_count;  // PidTagContentUnreadCount (0x3603)
  std::optional<bool> has_subfolders;           // PidTagSubfolders (0x360A)
  // Set when the table is there but does not read (its list is then empty, and not because the folder is).
  std::optional<MessagingError> hierarchy_table_error;
  std::optional<MessagingError> contents_table_error;

  // Fails only when the folder node or its property context cannot be read; an unreadable property leaves
  // its field absent and a missing table leaves its list empty; an unreadable table leaves its list empty
  // and its error in the folder. The tables are found in
  // `node_btree` (the database's own unless given).
  static MessagingResult<NormalFolder> read(const ndb::NodeDatabase& db, const ndb::NodeBTreeLeafEntry& entry);
  static MessagingResult<NormalFolder> read(const ndb::NodeDatabase& db, const ndb::NodeBTreeLeafEntry& entry,
                                            const ndb::NodeBTree& node_btree);
  bool operator==(const NormalFolder&) const = default;
};

}  // namespace velmor::file_format::pst::utf8::messaging
