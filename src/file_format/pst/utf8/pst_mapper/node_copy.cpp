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
        budget_(CopyBudget::for_source_size(source.source().size())),
        data_([this](ndb::BlockBid bid) {
          auto data = source_.read_data_tree(bid);
          if (data) spend_reads(*data);
          return data;
        }),
        met_(source.block_btree().size() * kRoles, false) {}

  // The counts each folder loses: for every folder that holds a red message (as its parent), the red rows of
  // its contents table, and how many of them are unread by their message flags. A contents table that cannot
  // be read keeps its rows in the copy, so its folder keeps its counts.
  PstMapperResult<void> count_red_rows() {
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
      spend_reads(node->data);
      VELMOR_TRY_VOID(check_reads());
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
      VELMOR_TRY_VOID(check_reads());
    }
    return {};
  }

  // Copies one node with its subnodes and returns its new SLENTRY value. `overrides` are the rewrites of
  // this node's parent for its direct subnodes; `depth` counts the subnode levels above this node, and
  // `levels` receives the number of subnode levels below it.
  //
  // A file may name one data tree or one subnode tree from many nodes (a sound file does so for a few data
  // trees, a copy this writer made for every repeated value). Where nothing else can change the outcome
  // (data copied as stored, a property context rebuilt unless its folder's counts change, a subnode tree
  // whose entries get no rewrite from their parent), a tree met a second time is copied as before and what
  // became of it is remembered by its source block id; every later node that names it shares what was
  // written, without reading it again, and the writer counts one more reference to it. Only one bit per
  // source block is kept for trees met once, so a file that shares nothing costs no more memory, and is
  // written exactly as before.
  PstMapperResult<ndb::SubnodeLeafEntry> copy(const ndb::SubnodeLeafEntry& entry, const ltp::SubnodeRewrites* overrides,
                                              std::size_t depth, std::size_t& levels) {
    levels = 0;
    // Real subnode trees nest a few levels (a message, its attachment, an embedded message, its attachment...).
    if (depth > kMaxSubnodeDepth) return std::unexpected(PstMapperError(PstMapperError::Kind::SubnodeTreeTooDeep));
    if (entry.bid_sub && std::find(open_subnode_trees_.begin(), open_subnode_trees_.end(), *entry.bid_sub) !=
                             open_subnode_trees_.end()) {
      return std::unexpected(PstMapperError(PstMapperError::Kind::SubnodeTreeLoops));
    }
    VELMOR_TRY_VOID(spend_copy());
    const auto rewrite = overrides ? overrides->find(entry.nid) : ltp::SubnodeRewrites::const_iterator{};
    const bool rewritten = overrides && rewrite != overrides->end();
    const NodeTypeTag tag = entry.nid.node_type().tag;
    // Data that is neither rewritten nor rebuilt is read as stored and written in the same encoding.
    const bool as_stored = !rewritten && !is_rebuilt(entry.nid);
    const bool property_context = !rewritten && (tag == NodeTypeTag::NormalFolder ||
                                                 tag == NodeTypeTag::NormalMessage || tag == NodeTypeTag::Attachment);
    // Only a table context makes rewrites for its subnodes; any other node's subnode tree may be shared.
    const bool table_context = !rewritten && !as_stored && !property_context;

    CopiedDataMap* data_memo = nullptr;
    if (as_stored) {
      data_memo = &stored_data_;
    } else if (property_context && !folder_changes_.contains(entry.nid)) {
      data_memo = &property_data_;
    }
    std::optional<std::optional<ndb::BlockBid>> shared_data;  // set when what was written is shared
    bool shared_copied_as_read = false;
    bool remember_data = false;
    if (data_memo && entry.bid_data) {
      if (const auto known = data_memo->find(*entry.bid_data); known != data_memo->end()) {
        if (!known->second.digest) {
          shared_data.emplace();
        } else if (const auto root = mapper_.share_stored_data(*known->second.digest)) {
          shared_data.emplace(*root);
        }
        shared_copied_as_read = known->second.copied_as_read;
        remember_data = true;
      } else {
        remember_data = met_before(*entry.bid_data, data_memo == &stored_data_ ? kStoredData : kPropertyData);
      }
    }
    std::optional<std::optional<ndb::BlockBid>> shared_sub;
    bool remember_sub = false;
    if (!table_context && entry.bid_sub) {
      VELMOR_TRY_VOID(share_subnode_tree(*entry.bid_sub, depth, shared_sub, levels, remember_sub));
    }

    // What is shared is not read again, nor the data of a row matrix that its table has just read and is
    // given anew.
    const ndb::SubnodeLeafEntry to_read{entry.nid, shared_data || rewritten ? std::nullopt : entry.bid_data,
                                        shared_sub ? std::nullopt : entry.bid_sub};
    auto read = as_stored ? source_.read_stored_node(to_read) : source_.read_node(to_read);
    if (!read) return std::unexpected(PstMapperError(std::move(read.error())));
    ndb::Node node = std::move(*read);
    spend_reads(node.data);
    VELMOR_TRY_VOID(check_reads());

    ltp::SubnodeRewrites subnode_rewrites;
    std::optional<ndb::BlockBid> bid_data;
    if (shared_data) {
      bid_data = *shared_data;
      if (shared_copied_as_read) loader_.context_copied_as_read("Failed PropertyContext " + node.nid.debug_text());
    } else {
      ChunkLayout layout = ChunkLayout::AsGiven;
      bool copied_as_read = false;
      if (as_stored) {
        // The new file is permute-encoded; a source without encoding has its data encoded here.
        if (source_.crypt_method().tag == ndb::HeaderBCryptMethod::Tag::None) {
          for (auto& chunk : node.data) ndb::permute_encode(chunk);
        }
      } else if (rewritten) {
        // The only rewrites are row matrices, whose rows must not cross blocks.
        node = rewrite->second(std::move(node));
        layout = ChunkLayout::FullBlocksButTheLast;
      } else if (property_context) {
        VELMOR_TRY(rebuilt, rebuild_property_context(std::move(node), copied_as_read));
        node = std::move(rebuilt);
      } else {
        switch (tag) {
          case NodeTypeTag::HierarchyTable:
          case NodeTypeTag::ContentsTable:
          case NodeTypeTag::SearchContentsTable: {
            VELMOR_TRY(rebuilt, rebuild_table_context(std::move(node), subnode_rewrites));
            node = std::move(rebuilt);
            VELMOR_TRY_VOID(check_reads());
            break;
          }
          default:
            break;
        }
      }
      if (!as_stored) {
        for (auto& chunk : node.data) ndb::permute_encode(chunk);
      }
      std::optional<PstMapper::DataDigest> digest;
      VELMOR_TRY(written, mapper_.add_encoded_data_blocks_to_pst(std::move(node.data), layout, digest));
      bid_data = written;
      if (remember_data) data_memo->insert_or_assign(*entry.bid_data, CopiedData{digest, copied_as_read});
    }
    node.data = {};

    if (table_context && entry.bid_sub && subnode_rewrites.empty()) {
      VELMOR_TRY_VOID(share_subnode_tree(*entry.bid_sub, depth, shared_sub, levels, remember_sub));
    }
    std::optional<ndb::BlockBid> bid_sub;
    if (shared_sub) {
      bid_sub = *shared_sub;
    } else if (entry.bid_sub) {
      if (!node.subnodes.empty()) {
        // The map is in ascending node id order.
        std::vector<ndb::SubnodeLeafEntry> copied;
        copied.reserve(node.subnodes.size());
        open_subnode_trees_.push_back(*entry.bid_sub);
        for (const auto& [nid, subnode] : node.subnodes) {
          std::size_t below = 0;
          VELMOR_TRY(sub, copy(subnode, &subnode_rewrites, depth + 1, below));
          levels = std::max(levels, below + 1);
          copied.push_back(sub);
        }
        open_subnode_trees_.pop_back();
        VELMOR_TRY(tree, add_subnode_tree(copied));
        bid_sub = tree;
      }
      if (remember_sub && subnode_rewrites.empty()) {
        copied_subnode_trees_.insert_or_assign(*entry.bid_sub, CopiedSubnodeTree{bid_sub, levels, 1});
      }
    }
    return ndb::SubnodeLeafEntry{node.nid, bid_data, bid_sub};
  }

  static constexpr std::size_t kMaxSubnodeDepth = 32;

 private:
  // What became of a data tree of the source: the key its data went under in the writer (none for no
  // data), and whether it was a property context that did not parse, copied as read.
  struct CopiedData {
    std::optional<PstMapper::DataDigest> digest;
    bool copied_as_read = false;
  };
  using CopiedDataMap = std::unordered_map<ndb::BlockBid, CopiedData>;
  // What became of a subnode tree of the source: the root written for it (none for a tree without entries)
  // and how many nodes name it in the copy, each one reference to that root.
  struct CopiedSubnodeTree {
    std::optional<ndb::BlockBid> root;
    std::size_t levels = 0;  // subnode levels, this tree's included
    std::uint32_t handed_out = 0;
  };

  // For a node at `depth`: the written subnode tree of the source's tree at `bid` and its levels, when one
  // was remembered and its root can take one more reference; `shared` stays none when it must be copied
  // (again), and `remember` says whether to remember that copy. A tree that would end deeper than the copy
  // follows is refused as its copy would be.
  PstMapperResult<void> share_subnode_tree(ndb::BlockBid bid, std::size_t depth,
                                           std::optional<std::optional<ndb::BlockBid>>& shared, std::size_t& levels,
                                           bool& remember) {
    auto known = copied_subnode_trees_.find(bid);
    if (known == copied_subnode_trees_.end()) {
      remember = met_before(bid, kSubnodeTree);
      return {};
    }
    remember = true;
    CopiedSubnodeTree& tree = known->second;
    if (depth + tree.levels > kMaxSubnodeDepth) {
      return std::unexpected(PstMapperError(PstMapperError::Kind::SubnodeTreeTooDeep));
    }
    if (tree.root) {
      if (tree.handed_out + 1u >= kMaxReferenceCount) return {};
      ++tree.handed_out;
    }
    shared = tree.root;
    levels = tree.levels;
    return {};
  }

  // The roles a source block is met in, one bit each per block of the source.
  enum Role : std::size_t { kStoredData, kPropertyData, kSubnodeTree, kRoles };
  // Whether the source block was met before in this role; it is marked met.
  bool met_before(ndb::BlockBid bid, Role role) {
    const ndb::BlockBTree& blocks = source_.block_btree();
    const auto found = blocks.find(bid);
    if (found == blocks.end()) return false;
    const std::size_t bit = static_cast<std::size_t>(found - blocks.begin()) * kRoles + role;
    const bool before = met_[bit];
    met_[bit] = true;
    return before;
  }

  void spend_reads(const std::vector<std::vector<std::uint8_t>>& chunks) {
    for (const auto& chunk : chunks) bytes_read_ += chunk.size() + CopyBudget::kBytesPerChunk;
  }
  PstMapperResult<void> check_reads() const {
    if (bytes_read_ > budget_.bytes_read) {
      return std::unexpected(PstMapperError(PstMapperError::Kind::CopyBudgetExceeded));
    }
    return {};
  }
  PstMapperResult<void> spend_copy() {
    if (++copies_ > budget_.copies) return std::unexpected(PstMapperError(PstMapperError::Kind::CopyBudgetExceeded));
    return {};
  }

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
  PstMapperResult<ndb::Node> rebuild_property_context(ndb::Node node, bool& copied_as_read) {
    auto context = ltp::PropertyContext::read(node);
    if (!context) {
      loader_.context_copied_as_read("Failed PropertyContext " + node.nid.debug_text());
      copied_as_read = true;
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
  const CopyBudget budget_;
  std::uint64_t bytes_read_ = 0;
  std::uint64_t copies_ = 0;
  ltp::DataTreeReader data_;
  FolderCountChanges folder_changes_;
  std::vector<bool> met_;        // kRoles bits per source block, in the block map's order
  CopiedDataMap stored_data_;    // data copied as stored
  CopiedDataMap property_data_;  // property contexts rebuilt, or copied as read when they do not parse
  std::unordered_map<ndb::BlockBid, CopiedSubnodeTree> copied_subnode_trees_;
  // The subnode trees being copied, outermost first: one met again inside itself is a loop.
  std::vector<ndb::BlockBid> open_subnode_trees_;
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
  if (!red_node_ids.empty()) VELMOR_TRY_VOID(copier.count_red_rows());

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
      std::size_t levels = 0;
      VELMOR_TRY(copied,
                 copier.copy(ndb::SubnodeLeafEntry{entry.nid, entry.bid_data, entry.bid_sub}, nullptr, 0, levels));
      loader.one_root_node_is_processed();
      collected.push_back({entry.nid, copied.bid_data, copied.bid_sub, entry.nid_parent});
    }
  }
  for (const auto& entry : collected) VELMOR_TRY_VOID(register_top_level_node(entry));
  return {};
}

}  // namespace velmor::file_format::pst::utf8::pst_mapper
