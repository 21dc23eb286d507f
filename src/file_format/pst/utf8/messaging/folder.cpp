#include "file_format/pst/utf8/messaging/folder.hpp"

#include "file_format/pst/utf8/messaging/node_property_context.hpp"

#include "file_format/pst/pst.hpp"
#include "file_format/pst/utf8/ltp/property_context.hpp"
#include "file_format/pst/utf8/ltp/table_context.hpp"
#include "file_format/pst/utf8/messaging/property_value_converters.hpp"
#include "file_format/pst/utf8/ndb/node.hpp"

namespace velmor::file_format::pst::utf8::messaging {

namespace {

constexpr std::uint32_t kHierarchyTableType = 0x0D;
constexpr std::uint32_t kContentsTableType = 0x0E;

// The row ids of the folder's table of the given node type; the table's absence or damage gives none.
std::vector<std::uint32_t> table_row_ids(ReadingHead& reader, ndb::NodeId folder, std::uint32_t table_type,
                                         const ndb::NodeBTree& node_btree, const ndb::BlockBTree& block_btree,
                                         ndb::HeaderBCryptMethod crypt_method) {
  const auto found = node_btree.find(ndb::NodeId{(folder.value & ~0x1Fu) | table_type});
  if (found == node_btree.end()) return {};
  auto node = ndb::Node::read(reader, found->second, block_btree, crypt_method);
  if (!node) return {};
  auto table = ltp::TableContext::read(std::move(*node));
  if (!table) return {};
  return table->row_ids();
}

}  // namespace

MessagingResult<NormalFolder> NormalFolder::read(ReadingHead& reader, const ndb::NodeBTreeLeafEntry& entry,
                                                 const ndb::NodeBTree& node_btree, const ndb::BlockBTree& block_btree,
                                                 ndb::HeaderBCryptMethod crypt_method) {
  auto pc = read_node_property_context(reader, entry, block_btree, crypt_method);
  if (!pc) return std::unexpected(std::move(pc.error()));

  const auto data = ltp::file_data_trees(reader, block_btree, crypt_method);
  auto property = [&](std::uint16_t id) -> std::optional<std::vector<std::uint8_t>> {
    auto value = pc->get_property(data, ltp::PropertyId{id});
    if (!value) return std::nullopt;
    return std::move(*value);
  };
  NormalFolder folder;
  if (auto v = property(0x3001)) folder.display_name = data_to_utf16_string(*v);
  if (auto v = property(0x3602)) folder.content_count = data_to_i32(*v);
  if (auto v = property(0x3603)) folder.content_unread_count = data_to_i32(*v);
  if (auto v = property(0x360A)) folder.has_subfolders = data_to_bool(*v);

  for (auto id : table_row_ids(reader, entry.nid, kHierarchyTableType, node_btree, block_btree, crypt_method)) {
    folder.child_folder_ids.push_back(FolderNodeId{id});
  }
  for (auto id : table_row_ids(reader, entry.nid, kContentsTableType, node_btree, block_btree, crypt_method)) {
    folder.message_ids.push_back(ndb::NodeId{id});
  }
  return folder;
}

}  // namespace velmor::file_format::pst::utf8::messaging

namespace velmor::file_format::pst {

PstResult<utf8::messaging::NormalFolder> Pst::read_normal_folder(utf8::ndb::NodeId id) const {
  auto reader = open_reader();
  if (!reader) return std::unexpected(std::move(reader.error()));
  const auto found = node_btree().find(id);
  if (found == node_btree().end()) return std::unexpected(PstError::Kind::DanglingFolderId);
  auto folder = utf8::messaging::NormalFolder::read(*reader, found->second, node_btree(), block_btree(),
                                                    header().b_crypt_method);
  if (!folder) return std::unexpected(PstError::Kind::FailedToReadFolder);
  return std::move(*folder);
}

}  // namespace velmor::file_format::pst
