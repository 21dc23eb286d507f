#include "api/uuid_forest/uuid_tree.hpp"

#include <mutex>
#include <shared_mutex>

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "api/loaded_psts.hpp"
#include "api/place.hpp"
#include "api/pst_read_log.hpp"
#include "file_format/pst/utf8/messaging/folder.hpp"
#include "util/reserve.hpp"

namespace velmor::api::uuid_forest {

namespace {

// The shared state of one build: the tree under its mutex, and the node ids already taken by some folder
// of the tree, so that a damaged hierarchy cannot make the walk endless or build a subtree twice.
struct Build {
  Uuid pst_uuid;
  const UuidTreeFolderReader& read_folder;
  const api::UuidLedger& ledger;

  std::mutex tree_mutex;
  UuidTree tree;

  std::mutex claimed_mutex;
  std::unordered_set<NodeId> claimed;

  // True for the first caller with this node id.
  bool claim(NodeId nid) {
    std::lock_guard lock(claimed_mutex);
    return claimed.insert(nid).second;
  }
};

struct BuiltFolder {
  Uuid uuid;
  std::uint64_t message_count = 0;
};

// Builds one folder and, in parallel, everything below it. The caller has claimed `nid`.
std::optional<BuiltFolder> build_folder(Build& build, NodeId nid, std::uint64_t depth) {
  auto skeleton = build.read_folder(nid);
  if (!skeleton) return std::nullopt;

  const Uuid folder_uuid = build.ledger.folder_ledger.get_uuid({build.pst_uuid, nid});

  // The folder's messages: their uuids minted together, then put in the tree in one hold.
  std::vector<api::UuidLedgerMessageAddress> addresses;
  addresses.reserve(skeleton->message_ids.size());
  for (const NodeId message_nid : skeleton->message_ids) addresses.push_back({build.pst_uuid, message_nid});
  std::vector<Uuid> message_uuids = build.ledger.message_ledger.get_uuids(addresses);
  {
    std::lock_guard lock(build.tree_mutex);
    util::reserve_for_more(build.tree.messages, message_uuids.size());
    for (std::size_t i = 0; i < message_uuids.size(); ++i) {
      build.tree.messages.insert_or_assign(
          message_uuids[i], UuidTreeMessage{message_uuids[i], folder_uuid, build.pst_uuid, skeleton->message_ids[i]});
    }
  }

  // Children not yet taken by another folder, in the parent's order. One slot per child: the results keep
  // that order whichever build finishes first.
  std::vector<NodeId> children;
  if (depth + 1 <= kMaxFolderDepth) {
    for (const NodeId child : skeleton->child_folder_ids) {
      if (build.claim(child)) children.push_back(child);
    }
  }
  std::vector<std::optional<BuiltFolder>> results(children.size());
  if (!children.empty()) {
    tbb::task_group group;
    for (std::size_t i = 0; i < children.size(); ++i) {
      group.run([&build, &results, &children, i, depth] { results[i] = build_folder(build, children[i], depth + 1); });
    }
    group.wait();
  }

  UuidTreeFolder folder;
  folder.folder_uuid = folder_uuid;
  folder.pst_uuid = build.pst_uuid;
  folder.depth = depth;
  folder.nid = nid;
  folder.messages_unreadable = skeleton->messages_unreadable;
  folder.message_count = message_uuids.size();
  for (const auto& result : results) {
    if (!result) continue;
    folder.child_folder_uuids.push_back(result->uuid);
    folder.message_count += result->message_count;
  }
  folder.message_uuids = std::move(message_uuids);
  const std::uint64_t count = folder.message_count;
  {
    std::lock_guard lock(build.tree_mutex);
    build.tree.folders.insert_or_assign(folder_uuid, std::move(folder));
  }
  return BuiltFolder{folder_uuid, count};
}

struct Pruned {
  bool kept = false;
  std::uint64_t count = 0;
};

Pruned prune(const UuidTree& source, UuidTree& out, const Uuid& uuid, const std::function<bool(const Uuid&)>& keep,
             std::unordered_set<Uuid>& visited) {
  const auto it = source.folders.find(uuid);
  if (it == source.folders.end() || !visited.insert(uuid).second) return {};
  const UuidTreeFolder& folder = it->second;

  std::vector<Uuid> kept_messages;
  for (const auto& message : folder.message_uuids) {
    if (keep(message)) kept_messages.push_back(message);
  }
  std::vector<Uuid> kept_children;
  std::uint64_t count = kept_messages.size();
  for (const auto& child : folder.child_folder_uuids) {
    const Pruned pruned = prune(source, out, child, keep, visited);
    if (!pruned.kept) continue;
    kept_children.push_back(child);
    count += pruned.count;
  }
  // A folder whose messages cannot be listed stays to show that.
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
  out.folders.insert_or_assign(uuid, std::move(copy));
  return {true, count};
}

}  // namespace

UuidTree UuidTree::build(const Uuid& pst_uuid, const UuidTreeFolderReader& read_folder, const api::UuidLedger& ledger,
                         std::size_t expected_messages) {
  Build build{pst_uuid, read_folder, ledger, {}, {}, {}, {}};
  build.tree.messages.reserve(expected_messages);
  ledger.message_ledger.reserve_for_more(expected_messages);
  build.claim(kRootFolderNodeId);
  std::optional<BuiltFolder> root;
  tbb::this_task_arena::isolate([&] { root = build_folder(build, kRootFolderNodeId, 0); });
  if (root) build.tree.root_folder_uuid = root->uuid;
  return std::move(build.tree);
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
    std::unordered_set<Uuid> visited;
    if (prune(*this, out, *root_folder_uuid, keep, visited).kept) out.root_folder_uuid = root_folder_uuid;
  }
  for (const auto& [uuid, message] : messages) {
    if (keep(uuid)) out.messages.emplace(uuid, message);
  }
  return out;
}

}  // namespace velmor::api::uuid_forest
