// The folder and message skeleton of one loaded PST, keyed by the uuids of the uuid ledger: which folders
// exist, which folder holds which messages, how deep each folder lies and how many messages lie in and below
// it. It is built once when the PST is added, from the folder records alone (messages are never read), and
// never re-read from the file afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "api/uuid_ledger.hpp"
#include "file_format/pst/pst.hpp"
#include "file_format/pst/utf8/ndb/node_id.hpp"
#include "util/flat_hash_map.hpp"
#include "util/uuid.hpp"

namespace velmor::api {
struct SharedRootState;  // api/root.hpp
}

namespace velmor::api::uuid_forest {

using file_format::pst::utf8::ndb::NodeId;
using util::Uuid;

// The node id of the root folder of every PST.
inline constexpr NodeId kRootFolderNodeId{0x122};

struct UuidTreeFolder {
  std::vector<Uuid> child_folder_uuids;  // sub-folders present in the tree
  std::vector<Uuid> message_uuids;       // own messages, in the order of the folder's message ids
  Uuid folder_uuid;
  Uuid pst_uuid;
  std::uint64_t message_count = 0;  // messages in this folder and all folders below it in the tree
  std::uint64_t depth = 0;          // 0 for the root folder
  NodeId nid;
  bool messages_unreadable = false;  // its contents table is there but does not read: no message is listed
};

struct UuidTreeMessage {
  Uuid message_uuid;
  Uuid parent_folder_uuid;
  Uuid pst_uuid;
  NodeId nid;
};

// What the build needs of one folder record: its sub-folders and its messages, by node id (and its display
// name, which the build does not use but the ingest keeps for the message summaries).
struct UuidTreeFolderSkeleton {
  std::vector<NodeId> child_folder_ids;
  std::vector<NodeId> message_ids;
  bool messages_unreadable = false;  // the contents table is there but does not read
  std::optional<std::string> display_name;
};
// Reads one folder; none when it cannot be read. Called from several threads at once.
using UuidTreeFolderReader = std::function<std::optional<UuidTreeFolderSkeleton>(NodeId)>;

// One folder of `pst` read (its property context once, its two tables); none, logged, when it does not read.
// A contents table that does not read is logged and leaves the folder's messages unreadable.
std::optional<UuidTreeFolderSkeleton> read_folder_skeleton(const file_format::pst::Pst& pst, NodeId nid);

class UuidTree {
 public:
  std::unordered_map<Uuid, UuidTreeFolder> folders;
  util::FlatHashMap<Uuid, UuidTreeMessage> messages;
  std::optional<Uuid> root_folder_uuid;

  // The tree of the PST stored under `pst_uuid`, built under the root's read lock; none when no PST is
  // stored under that uuid. Present, and empty without a root folder, when the root folder cannot be read.
  static std::optional<UuidTree> create(const std::shared_ptr<SharedRootState>& root, const Uuid& pst_uuid);

  // The build itself, on the work pool, however deep the hierarchy (it is walked level by level, with no
  // call recursion). A folder that cannot be read is left out with everything below it, and no uuid is
  // minted for it. The file's hierarchy is not trusted: a node id is built at most once in a tree, so a
  // folder listed below itself, or under two parents, appears once (under the first parent of the
  // shallowest level that lists it). Sub-folders keep the order of the parent's list. The waiting thread
  // runs only tasks of this build (isolated), so a caller may hold a lock that other pool work would wait for.
  // `expected_messages`: about how many messages the folders will list (the message nodes of the file), so
  // that the tree's message map and the ledger are made at their size once instead of growing folder by folder.
  static UuidTree build(const Uuid& pst_uuid, const UuidTreeFolderReader& read_folder, const api::UuidLedger& ledger,
                        std::size_t expected_messages = 0);

  // Copies of the folder's messages in its order; an empty list for a folder without messages; none when
  // the folder, or any of its messages, is not in the tree.
  std::optional<std::vector<UuidTreeMessage>> get_folder_messages(const Uuid& folder_uuid) const;

  // A copy of the folder whose message list holds the message; none when either is not in the tree.
  std::optional<UuidTreeFolder> get_message_parent_folder(const Uuid& message_uuid) const;

  // Post-order walk from `start`: the visitor gets the context, the folder and the results of its children
  // (in child order, absent children left out) and returns the folder's result. None when `start` is not in
  // the tree. Each folder is visited at most once, so a hand-made tree with a cycle or a shared child ends.
  // The walk keeps its own stack: any depth is walked.
  template <class Context, class Result>
  std::optional<Result> depth_first_search(
      const Uuid& start, Context& context,
      const std::function<Result(Context&, const UuidTreeFolder&, std::vector<Result>)>& visitor) const {
    struct Frame {
      const UuidTreeFolder* folder;
      std::size_t next_child = 0;
      std::vector<Result> results;
    };
    const auto first = folders.find(start);
    if (first == folders.end()) return std::nullopt;
    std::unordered_set<Uuid> visited{start};
    std::vector<Frame> stack;
    stack.push_back({&first->second, 0, {}});
    while (true) {
      Frame& top = stack.back();
      if (top.next_child < top.folder->child_folder_uuids.size()) {
        const Uuid& child = top.folder->child_folder_uuids[top.next_child++];
        const auto found = folders.find(child);
        if (found != folders.end() && visited.insert(child).second) stack.push_back({&found->second, 0, {}});
        continue;
      }
      Result result = visitor(context, *top.folder, std::move(top.results));
      stack.pop_back();
      if (stack.empty()) return result;
      stack.back().results.push_back(std::move(result));
    }
  }

  // A new tree holding exactly the messages that satisfy `keep` and the folders that lead to them, with
  // counts recomputed and depths unchanged. `keep` must answer the same for a uuid every time.
  UuidTree filter_message_by_uuid(const std::function<bool(const Uuid&)>& keep) const;
};

}  // namespace velmor::api::uuid_forest
