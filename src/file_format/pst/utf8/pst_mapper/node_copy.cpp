// The copy of a source file's nodes into the new file: every node of the source's node B-tree but the red
// messages, each with its subnodes, its property or table context rebuilt on the way, the red messages' rows
// taken out of the contents tables and the counts of the folders that held them lowered to match.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "file_format/pst/utf8/ltp/property_context.hpp"
#include "file_format/pst/utf8/ltp/table_context.hpp"
#include "file_format/pst/utf8/messaging/property_tags.hpp"
#include "file_format/pst/utf8/pst_mapper/pst_mapper.hpp"
#include "util/try.hpp"

namespace velmor::file_format::pst::utf8::pst_mapper {

namespace {

using ltp::PropertyId;
using ndb::NodeId;
using ndb::NodeTypeTag;

constexpr std::uint32_t kMessageFlagRead = 0x1;

// What leaving out the red messages takes from one folder's counts.
struct FolderCountChange {
  std::uint32_t messages = 0;
  std::uint32_t unread = 0;
};
using FolderCountChanges = std::unordered_map<NodeId, FolderCountChange>;

std::uint32_t lowered(std::uint32_t count, std::uint32_t by) { return count > by ? count - by : 0; }

PstMapperError ltp_error(ltp::LtpError e) { return PstMapperError(std::move(e)); }

// One copy: the source, the red messages, the writer and the loader that hears of contexts copied as read.
class NodeCopier {
 public:
  NodeCopier(PstMapper& mapper, const ndb::NodeDatabase& source, const std::unordered_set<NodeId>& red_node_ids,
             PstMapperLoader& loader)
      : mapper_(mapper),
        source_(source),
        red_node_ids_(red_node_ids),
        loader_(loader),
        data_([this](ndb::BlockBid bid) { return source_.read_data_tree(bid); }) {}

  // The counts each folder loses: for every folder that holds a red message (as its parent), the red rows of
  // its contents table, and how many of them are unread by their message flags. A contents table that cannot
  // be read keeps its rows in the copy, so its folder keeps its counts.
  void count_red_rows() {
    const ndb::NodeBTree& source_nodes = source_.node_btree();
    std::unordered_set<NodeId> folders;
    for (const auto red : red_node_ids_) {
      const auto found = source_nodes.find(red);
      if (found == source_nodes.end() || !found->second.nid_parent) continue;
      const NodeId parent = *found->second.nid_parent;
      if (parent.node_type().tag == NodeTypeTag::NormalFolder) folders.insert(parent);
    }
    for (const auto folder : folders) {
      const auto table_id = NodeId::from_node_type_and_index(ndb::NodeType{NodeTypeTag::ContentsTable}, folder.index());
      const auto table_entry = source_nodes.find(table_id);
      if (table_entry == source_nodes.end()) continue;
      auto node = source_.read_node(table_entry->second);
      if (!node) continue;
      auto table = ltp::TableContext::read(std::move(*node));
      if (!table) continue;
      auto matrix = table->get_matrix(data_);
      if (!matrix) continue;
      FolderCountChange change;
      for (const auto& [row_id, row] : matrix->rows) {
        if (!red_node_ids_.contains(NodeId{row_id})) continue;
        ++change.messages;
        const auto flags = table->integer32_cell(row, tags::kMessageFlags);
        if (flags && (*flags & kMessageFlagRead) == 0) ++change.unread;
      }
      if (change.messages > 0) folder_changes_.insert_or_assign(folder, change);
    }
  }

  // Copies one node with its subnodes and returns its new SLENTRY value. `overrides` are the rewrites of
  // this node's parent for its direct subnodes; `depth` counts the subnode levels above this node.
  PstMapperResult<ndb::SubnodeLeafEntry> copy(const ndb::SubnodeLeafEntry& entry, const ltp::SubnodeRewrites* overrides,
                                              std::size_t depth) {
    // A subnode tree that leads back to itself would nest forever; real ones nest a few levels (a message,
    // its attachment, an embedded message, its attachment...).
    if (depth > kMaxSubnodeDepth) return std::unexpected(PstMapperError(ndb::NdbError(ndb::NdbError::Kind::UnknownBlock)));
    const auto rewrite = overrides ? overrides->find(entry.nid) : ltp::SubnodeRewrites::const_iterator{};
    const bool rewritten = overrides && rewrite != overrides->end();
    // Data that is neither rewritten nor rebuilt is read as stored and written in the same encoding.
    const bool as_stored = !rewritten && !is_rebuilt(entry.nid);
    auto read = as_stored ? source_.read_stored_node(entry) : source_.read_node(entry);
    if (!read) return std::unexpected(PstMapperError(std::move(read.error())));
    ndb::Node node = std::move(*read);

    ltp::SubnodeRewrites subnode_rewrites;
    ChunkLayout layout = ChunkLayout::AsGiven;
    if (as_stored) {
      // The new file is permute-encoded; a source without encoding has its data encoded here.
      if (source_.crypt_method().tag == ndb::HeaderBCryptMethod::Tag::None) {
        for (auto& chunk : node.data) ndb::permute_encode(chunk);
      }
    } else if (rewritten) {
      // The only rewrites are row matrices, whose rows must not cross blocks.
      node = rewrite->second(std::move(node));
      layout = ChunkLayout::FullBlocksButTheLast;
    } else {
      switch (node.nid.node_type().tag) {
        case NodeTypeTag::NormalFolder:
        case NodeTypeTag::NormalMessage:
        case NodeTypeTag::Attachment: {
          VELMOR_TRY(rebuilt, rebuild_property_context(std::move(node)));
          node = std::move(rebuilt);
          break;
        }
        case NodeTypeTag::HierarchyTable:
        case NodeTypeTag::ContentsTable:
        case NodeTypeTag::SearchContentsTable: {
          VELMOR_TRY(rebuilt, rebuild_table_context(std::move(node), subnode_rewrites));
          node = std::move(rebuilt);
          break;
        }
        default:
          break;
      }
    }

    if (!as_stored) {
      for (auto& chunk : node.data) ndb::permute_encode(chunk);
    }
    VELMOR_TRY(bid_data, mapper_.add_encoded_data_blocks_to_pst(std::move(node.data), layout));
    node.data = {};

    std::optional<ndb::BlockBid> bid_sub;
    if (!node.subnodes.empty()) {
      // The map is in ascending node id order.
      std::vector<ndb::SubnodeLeafEntry> copied;
      copied.reserve(node.subnodes.size());
      for (const auto& [nid, subnode] : node.subnodes) {
        VELMOR_TRY(sub, copy(subnode, &subnode_rewrites, depth + 1));
        copied.push_back(sub);
      }
      VELMOR_TRY(tree, add_subnode_tree(copied));
      bid_sub = tree;
    }
    return ndb::SubnodeLeafEntry{node.nid, bid_data, bid_sub};
  }

  static constexpr std::size_t kMaxSubnodeDepth = 32;

 private:
  static constexpr std::size_t kSubnodeLeafEntries = 340;
  static constexpr std::size_t kSubnodeIntermediateEntries = 510;

  // The contexts the copy rebuilds; every other node's data goes through unchanged.
  static bool is_rebuilt(NodeId nid) {
    switch (nid.node_type().tag) {
      case NodeTypeTag::NormalFolder:
      case NodeTypeTag::NormalMessage:
      case NodeTypeTag::Attachment:
      case NodeTypeTag::HierarchyTable:
      case NodeTypeTag::ContentsTable:
      case NodeTypeTag::SearchContentsTable:
        return true;
      default:
        return false;
    }
  }

  // A property context with its B-tree rebuilt in full heap items, a folder's counts lowered by its red
  // messages; a node that does not read as one is copied as read.
  PstMapperResult<ndb::Node> rebuild_property_context(ndb::Node node) {
    auto context = ltp::PropertyContext::read(node);
    if (!context) {
      loader_.context_copied_as_read("Failed PropertyContext " + node.nid.debug_text());
      return node;
    }
    if (const auto change = folder_changes_.find(node.nid); change != folder_changes_.end()) {
      VELMOR_TRY_VOID(lower_property(*context, tags::kContentCount, change->second.messages));
      VELMOR_TRY_VOID(lower_property(*context, tags::kContentUnreadCount, change->second.unread));
    }
    if (auto rebuilt = context->rebuild_btree(ltp::BTreeOnHeapFill::full_items<ltp::PropertyContextBTreeOnHeapRecord>());
        !rebuilt) {
      return std::unexpected(ltp_error(std::move(rebuilt.error())));
    }
    auto written = std::move(*context).write();
    if (!written) return std::unexpected(ltp_error(std::move(written.error())));
    return std::move(*written);
  }

  static PstMapperResult<void> lower_property(ltp::PropertyContext& context, PropertyId id, std::uint32_t by) {
    if (by == 0) return {};
    auto record = context.btree_on_heap.get_record(context.heap_on_node, id);
    if (!record || record->property_type.tag != ltp::PropertyType::Tag::PtypInteger32) return {};
    auto set = context.set_integer32(id, lowered(record->value_u32(), by));
    if (!set) return std::unexpected(ltp_error(std::move(set.error())));
    return {};
  }

  // A table context without its red rows, a hierarchy table's folder counts lowered as the folders' own,
  // its row index rebuilt in full heap items; a node that does not read as one is copied as read.
  PstMapperResult<ndb::Node> rebuild_table_context(ndb::Node node, ltp::SubnodeRewrites& rewrites) {
    auto context = ltp::TableContext::read(node);
    if (!context) {
      loader_.context_copied_as_read("Failed TableContext " + node.nid.debug_text());
      return node;
    }
    ltp::RowEdit edit;
    if (node.nid.node_type().tag == NodeTypeTag::HierarchyTable && !folder_changes_.empty()) {
      const ltp::TableContext& table = *context;
      edit = [this, &table](std::vector<std::uint8_t>& row) {
        if (row.size() < 4) return;
        const NodeId folder{static_cast<std::uint32_t>(row[0]) | (static_cast<std::uint32_t>(row[1]) << 8) |
                            (static_cast<std::uint32_t>(row[2]) << 16) | (static_cast<std::uint32_t>(row[3]) << 24)};
        const auto change = folder_changes_.find(folder);
        if (change == folder_changes_.end()) return;
        if (const auto count = table.integer32_cell(row, tags::kContentCount)) {
          table.set_integer32_cell(row, tags::kContentCount, lowered(*count, change->second.messages));
        }
        if (const auto unread = table.integer32_cell(row, tags::kContentUnreadCount)) {
          table.set_integer32_cell(row, tags::kContentUnreadCount, lowered(*unread, change->second.unread));
        }
      };
    }
    if (auto filtered = context->filter_out_node_id(data_, red_node_ids_, rewrites, edit,
                                                    ltp::BTreeOnHeapFill::full_items<ltp::TableContextRowId>());
        !filtered) {
      return std::unexpected(ltp_error(std::move(filtered.error())));
    }
    auto written = std::move(*context).write();
    if (!written) return std::unexpected(ltp_error(std::move(written.error())));
    return std::move(*written);
  }

  // SLBLOCKs of up to 340 entries; one is the tree, more get one SIBLOCK above them.
  PstMapperResult<ndb::BlockBid> add_subnode_tree(const std::vector<ndb::SubnodeLeafEntry>& entries) {
    const std::size_t leaves = (entries.size() + kSubnodeLeafEntries - 1) / kSubnodeLeafEntries;
    if (leaves > kSubnodeIntermediateEntries) return std::unexpected(PstMapperError(PstMapperError::Kind::ImpossibleCase));
    std::vector<ndb::SubnodeIntermediateEntry> written;
    written.reserve(leaves);
    for (std::size_t first = 0; first < entries.size(); first += kSubnodeLeafEntries) {
      const std::size_t last = std::min(entries.size(), first + kSubnodeLeafEntries);
      ndb::BlockPayload::SLBlock leaf{{entries.begin() + static_cast<std::ptrdiff_t>(first),
                                       entries.begin() + static_cast<std::ptrdiff_t>(last)}};
      VELMOR_TRY(bid, mapper_.add_block_to_pst(ndb::BlockPayload{std::move(leaf)}));
      written.push_back({entries[first].nid, bid});
    }
    if (written.size() == 1) return written.front().bid;
    return mapper_.add_block_to_pst(ndb::BlockPayload{ndb::BlockPayload::SIBlock{std::move(written)}});
  }

  PstMapper& mapper_;
  const ndb::NodeDatabase& source_;
  const std::unordered_set<NodeId>& red_node_ids_;
  PstMapperLoader& loader_;
  ltp::DataTreeReader data_;
  FolderCountChanges folder_changes_;
};

}  // namespace

PstMapperResult<void> PstMapper::add_top_level_nodes_to_pst(const ndb::NodeDatabase& source,
                                                            const std::unordered_set<ndb::NodeId>& red_node_ids,
                                                            PstMapperLoader& loader) {
  // Only the permute encoding and none are read; any other is refused before a block is read or written.
  const ndb::HeaderBCryptMethod crypt_method = source.crypt_method();
  if (crypt_method.tag != ndb::HeaderBCryptMethod::Tag::None &&
      crypt_method.tag != ndb::HeaderBCryptMethod::Tag::Permute) {
    return std::unexpected(PstMapperError(ndb::NdbError(ndb::NdbError::Kind::BCryptMethodNotImplementedYet)));
  }
  const ndb::NodeBTree& source_nodes = source.node_btree();  // red ones too, for the folder counts

  // The nodes to copy in ascending id order, and each one's children, also ascending: the same source gives
  // the same bytes.
  std::vector<NodeId> ids;
  ids.reserve(source_nodes.size());
  for (const auto& [nid, entry] : source_nodes) {
    if (!red_node_ids.contains(nid)) ids.push_back(nid);
  }
  std::sort(ids.begin(), ids.end());
  std::unordered_map<NodeId, std::vector<NodeId>> children;
  for (const auto nid : ids) {
    const auto& entry = source_nodes.at(nid);
    if (entry.nid_parent) children[*entry.nid_parent].push_back(nid);
  }

  NodeCopier copier(*this, source, red_node_ids, loader);
  if (!red_node_ids.empty()) copier.count_red_rows();

  loader.set_root_nodes_count(ids.size());
  // Children before their parents, walked with a stack of our own: a parent chain is as long as the source
  // makes it. A node joins `visited` when it is first met, so a chain that loops back is walked once.
  std::unordered_set<NodeId> visited;
  visited.reserve(ids.size());
  std::vector<ndb::NodeBTreeLeafEntry> collected;
  collected.reserve(ids.size());
  struct Pending {
    NodeId nid;
    std::size_t next_child = 0;
  };
  std::vector<Pending> stack;
  for (const auto start : ids) {
    if (!visited.insert(start).second) continue;
    stack.push_back({start, 0});
    while (!stack.empty()) {
      Pending& top = stack.back();
      const auto kids = children.find(top.nid);
      if (kids != children.end() && top.next_child < kids->second.size()) {
        const NodeId child = kids->second[top.next_child++];
        if (visited.insert(child).second) stack.push_back({child, 0});
        continue;
      }
      const NodeId nid = top.nid;
      stack.pop_back();
      if (red_node_ids.contains(nid)) return std::unexpected(PstMapperError(PstMapperError::Kind::ImpossibleCase));
      const auto found = source_nodes.find(nid);
      if (found == source_nodes.end()) return std::unexpected(PstMapperError(PstMapperError::Kind::ImpossibleCase));
      const ndb::NodeBTreeLeafEntry& entry = found->second;
      VELMOR_TRY(copied, copier.copy(ndb::SubnodeLeafEntry{entry.nid, entry.bid_data, entry.bid_sub}, nullptr, 0));
      loader.one_root_node_is_processed();
      collected.push_back({entry.nid, copied.bid_data, copied.bid_sub, entry.nid_parent});
    }
  }
  for (const auto& entry : collected) VELMOR_TRY_VOID(register_top_level_node(entry));
  return {};
}

}  // namespace velmor::file_format::pst::utf8::pst_mapper
