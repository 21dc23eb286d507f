#include "api/uuid_forest/uuid_tree.hpp"

#include <mutex>
#include <shared_mutex>
#include <span>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "api/loaded_psts.hpp"
#include "api/place.hpp"
#include "api/pst_read_log.hpp"
#include "file_format/pst/utf8/messaging/folder.hpp"
#include "util/reserve.hpp"

namespace velmor::api::uuid_forest {

namespace {

// One folder of a build: claimed by its parent (its node id taken by no other folder of the tree), then
// read. Records are made level by level, so a parent's index is below its children's.
struct Record {
  Record(NodeId nid_, std::uint64_t depth_) : nid(nid_), depth(depth_) {}
  NodeId nid;
  std::uint64_t depth = 0;
  bool read = false;  // the folder record read: it is in the tree
  bool messages_unreadable = false;
  Uuid uuid;
  std::vector<Uuid> message_uuids;
  std::vector<NodeId> child_folder_ids;  // as read, until the children are claimed
  std::vector<std::size_t> children;     // claimed children, in the folder's order
  std::uint64_t message_count = 0;
};

// Reads a run of claimed folders of one level, then mints their uuids and their messages' uuids in one
// call each and puts the messages into the tree in one hold: a level of many small folders takes the
// ledger's and the tree's locks once per run, not once per folder.
void read_records(std::span<Record> run, const Uuid& pst_uuid, const UuidTreeFolderReader& read_folder,
                  const api::UuidLedger& ledger, std::mutex& tree_mutex, UuidTree& tree) {
  std::vector<std::vector<NodeId>> message_ids(run.size());
  std::vector<api::UuidLedgerFolderAddress> folders;
  std::vector<api::UuidLedgerMessageAddress> messages;
  for (std::size_t k = 0; k < run.size(); ++k) {
    Record& record = run[k];
    auto skeleton = read_folder(record.nid);
    if (!skeleton) continue;
    record.read = true;
    record.messages_unreadable = skeleton->messages_unreadable;
    record.child_folder_ids = std::move(skeleton->child_folder_ids);
    message_ids[k] = std::move(skeleton->message_ids);
    folders.push_back({pst_uuid, record.nid});
    for (const NodeId message_nid : message_ids[k]) messages.push_back({pst_uuid, message_nid});
  }
  if (folders.empty()) return;
  const auto folder_uuids = ledger.folder_ledger.get_uuids(folders);
  const auto message_uuids = ledger.message_ledger.get_uuids(messages);
  std::size_t next_folder = 0;
  std::size_t next_message = 0;
  for (std::size_t k = 0; k < run.size(); ++k) {
    Record& record = run[k];
    if (!record.read) continue;
    record.uuid = folder_uuids[next_folder++];
    const auto first = message_uuids.begin() + static_cast<std::ptrdiff_t>(next_message);
    record.message_uuids.assign(first, first + static_cast<std::ptrdiff_t>(message_ids[k].size()));
    next_message += message_ids[k].size();
  }
  std::lock_guard lock(tree_mutex);
  util::reserve_for_more(tree.messages, message_uuids.size());
  for (std::size_t k = 0; k < run.size(); ++k) {
    const Record& record = run[k];
    for (std::size_t i = 0; i < record.message_uuids.size(); ++i) {
      const Uuid& uuid = record.message_uuids[i];
      tree.messages.insert_or_assign(uuid, UuidTreeMessage{uuid, record.uuid, pst_uuid, message_ids[k][i]});
    }
  }
}

struct Pruned {
  bool kept = false;
  std::uint64_t count = 0;
};

// The pruned copy of one source folder, its kept children and messages given; not kept when nothing in or
// below it is kept, unless its messages cannot be listed (it stays to show that).
Pruned prune_folder(const UuidTreeFolder& folder, std::vector<Uuid> kept_children, std::uint64_t children_count,
                    const std::function<bool(const Uuid&)>& keep, UuidTree& out) {
  std::vector<Uuid> kept_messages;
  for (const auto& message : folder.message_uuids) {
    if (keep(message)) kept_messages.push_back(message);
  }
  const std::uint64_t count = kept_messages.size() + children_count;
  if (count == 0 && !folder.messages_unreadable) return {};

  UuidTreeFolder copy;
  copy.child_folder_uuids = std::move(kept_children);
  copy.message_uuids = std::move(kept_messages);
  copy.folder_uuid = folder.folder_uuid;
  copy.pst_uuid = folder.pst_uuid;
  copy.message_count = count;
  copy.depth = folder.depth;
  copy.nid = folder.nid;
  copy.messages_unreadable = folder.messages_unreadable;
  out.folders.insert_or_assign(folder.folder_uuid, std::move(copy));
  return {true, count};
}

}  // namespace

UuidTree UuidTree::build(const Uuid& pst_uuid, const UuidTreeFolderReader& read_folder, const api::UuidLedger& ledger,
                         std::size_t expected_messages) {
  UuidTree tree;
  tree.messages.reserve(expected_messages);
  ledger.message_ledger.reserve_for_more(expected_messages);

  // Breadth first, one level at a time: the folders of a level are read in parallel, then their children
  // are claimed in the level's order, each node id once in the whole tree (a damaged hierarchy that lists a
  // folder below itself or under two parents cannot make the walk endless or build a subtree twice; a folder
  // under two parents goes to the first of the shallowest). No call recursion: the depth is bounded only by
  // the number of folders.
  std::vector<Record> records;
  records.emplace_back(kRootFolderNodeId, 0);
  std::unordered_set<NodeId> claimed{kRootFolderNodeId};
  std::mutex tree_mutex;
  std::size_t level_begin = 0;
  while (level_begin < records.size()) {
    const std::size_t level_end = records.size();
    // Runs as the pool splits the level: one folder each for a few big folders, long runs for many small ones.
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(level_begin, level_end),
                        [&](const tbb::blocked_range<std::size_t>& range) {
                          read_records(std::span(records).subspan(range.begin(), range.size()), pst_uuid,
                                       read_folder, ledger, tree_mutex, tree);
                        });
    });
    for (std::size_t i = level_begin; i < level_end; ++i) {
      const auto child_ids = std::move(records[i].child_folder_ids);
      for (const NodeId child : child_ids) {
        if (!claimed.insert(child).second) continue;
        records[i].children.push_back(records.size());
        const std::uint64_t depth = records[i].depth + 1;
        records.emplace_back(child, depth);
      }
    }
    level_begin = level_end;
  }

  // Counts from the deepest level up; then the folders that read, each listing its children that read.
  std::size_t read_count = 0;
  for (std::size_t i = records.size(); i-- > 0;) {
    Record& record = records[i];
    if (!record.read) continue;
    ++read_count;
    record.message_count = record.message_uuids.size();
    for (const std::size_t child : record.children) {
      if (records[child].read) record.message_count += records[child].message_count;
    }
  }
  tree.folders.reserve(read_count);
  for (Record& record : records) {
    if (!record.read) continue;
    UuidTreeFolder folder;
    for (const std::size_t child : record.children) {
      if (records[child].read) folder.child_folder_uuids.push_back(records[child].uuid);
    }
    folder.message_uuids = std::move(record.message_uuids);
    folder.folder_uuid = record.uuid;
    folder.pst_uuid = pst_uuid;
    folder.message_count = record.message_count;
    folder.depth = record.depth;
    folder.nid = record.nid;
    folder.messages_unreadable = record.messages_unreadable;
    tree.folders.insert_or_assign(record.uuid, std::move(folder));
  }
  if (records.front().read) tree.root_folder_uuid = records.front().uuid;
  return tree;
}

std::optional<UuidTreeFolderSkeleton> read_folder_skeleton(const file_format::pst::Pst& pst, NodeId nid) {
  auto folder = pst.read_normal_folder(nid);
  if (!folder) {
    log_unreadable_folder(pst, nid, folder.error());
    return std::nullopt;
  }
  UuidTreeFolderSkeleton skeleton;
  skeleton.child_folder_ids.reserve(folder->child_folder_ids.size());
  for (const auto& child : folder->child_folder_ids) skeleton.child_folder_ids.push_back(child.node_id());
  skeleton.message_ids = std::move(folder->message_ids);
  skeleton.display_name = std::move(folder->display_name);
  if (folder->contents_table_error) {
    skeleton.messages_unreadable = true;
    log_unreadable_folder(pst, nid,
                          file_format::pst::PstError(file_format::pst::PstError::Kind::FailedToReadFolder,
                                                     *folder->contents_table_error));
  }
  return skeleton;
}

std::optional<UuidTree> UuidTree::create(const std::shared_ptr<SharedRootState>& root, const Uuid& pst_uuid) {
  // The read lock is held for the whole build: the PST cannot be removed, nor its uuids forgotten, while
  // uuids are minted for it.
  const auto place = read_place<LoadedPstsPlace>(root);
  const auto found = place->psts.find(pst_uuid);
  if (found == place->psts.end()) return std::nullopt;
  const file_format::pst::Pst& pst = found->second;
  const UuidTreeFolderReader read_folder = [&pst](NodeId nid) { return read_folder_skeleton(pst, nid); };
  return build(pst_uuid, read_folder, place->uuid_ledger);
}

std::optional<std::vector<UuidTreeMessage>> UuidTree::get_folder_messages(const Uuid& folder_uuid) const {
  const auto folder = folders.find(folder_uuid);
  if (folder == folders.end()) return std::nullopt;
  std::vector<UuidTreeMessage> out;
  out.reserve(folder->second.message_uuids.size());
  for (const auto& uuid : folder->second.message_uuids) {
    const auto message = messages.find(uuid);
    if (message == messages.end()) return std::nullopt;
    out.push_back(message->second);
  }
  return out;
}

std::optional<UuidTreeFolder> UuidTree::get_message_parent_folder(const Uuid& message_uuid) const {
  const auto message = messages.find(message_uuid);
  if (message == messages.end()) return std::nullopt;
  const auto folder = folders.find(message->second.parent_folder_uuid);
  if (folder == folders.end()) return std::nullopt;
  return folder->second;
}

UuidTree UuidTree::filter_message_by_uuid(const std::function<bool(const Uuid&)>& keep) const {
  UuidTree out;
  if (root_folder_uuid) {
    // Post-order with a stack of its own: a folder is pruned once its children are. Each folder is visited at
    // most once, so a hand-made tree with a cycle or a shared child ends.
    struct Frame {
      const UuidTreeFolder* folder;
      std::size_t next_child = 0;
      std::vector<Uuid> kept_children;
      std::uint64_t children_count = 0;
    };
    std::unordered_set<Uuid> visited;
    std::vector<Frame> stack;
    if (const auto root = folders.find(*root_folder_uuid); root != folders.end()) {
      visited.insert(root->first);
      stack.push_back({&root->second, 0, {}, 0});
    }
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next_child < top.folder->child_folder_uuids.size()) {
        const Uuid& child = top.folder->child_folder_uuids[top.next_child++];
        const auto found = folders.find(child);
        if (found != folders.end() && visited.insert(child).second) stack.push_back({&found->second, 0, {}, 0});
        continue;
      }
      const Pruned pruned = prune_folder(*top.folder, std::move(top.kept_children), top.children_count, keep, out);
      const Uuid uuid = top.folder->folder_uuid;
      stack.pop_back();
      if (stack.empty()) {
        if (pruned.kept) out.root_folder_uuid = root_folder_uuid;
      } else if (pruned.kept) {
        stack.back().kept_children.push_back(uuid);
        stack.back().children_count += pruned.count;
      }
    }
  }
  for (const auto& [uuid, message] : messages) {
    if (keep(uuid)) out.messages.emplace(uuid, message);
  }
  return out;
}

}  // namespace velmor::api::uuid_forest
