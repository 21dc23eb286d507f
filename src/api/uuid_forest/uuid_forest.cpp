#include "api/uuid_forest/uuid_forest.hpp"

#include <mutex>
#include <shared_mutex>

#include "api/root.hpp"
#include "api/server_event.hpp"

namespace velmor::api::uuid_forest {

void UnfilteredUuidForest::on_server_event(const RootContext& context, const ServerEvent& event) {
  const SharedRoot& root = context.root;
  if (const auto* removed = std::get_if<ServerEvent::PstFileHasBeenRemoved>(&event.value)) {
    std::optional<UuidTree> dropped;  // freed after the lock is released
    std::unique_lock lock(root->lock);
    auto& trees = root->state.unfiltered_uuid_forest.trees;
    if (const auto it = trees.find(removed->pst_uuid); it != trees.end()) {
      dropped = std::move(it->second);
      trees.erase(it);
    }
    lock.unlock();
  }
}

UuidTree make_filtered_tree(const RootServerState& state, const Uuid& pst_uuid, const UuidTree& unfiltered) {
  const auto& results = state.search_engine.search_results;
  const auto found = results.find(pst_uuid);
  if (found == results.end() || !found->second) return unfiltered;
  const auto& hits = *found->second;
  return unfiltered.filter_message_by_uuid([&hits](const Uuid& message_uuid) { return hits.contains(message_uuid); });
}

void FilteredUuidForest::on_server_event(const RootContext& context, const ServerEvent& event) {
  const SharedRoot& root = context.root;
  if (std::holds_alternative<ServerEvent::SearchEngineHasBeenRun>(event.value)) {
    std::unordered_map<Uuid, UuidTree> trees;
    {
      std::shared_lock lock(root->lock);
      for (const auto& [pst_uuid, tree] : root->state.unfiltered_uuid_forest.trees) {
        trees.emplace(pst_uuid, make_filtered_tree(root->state, pst_uuid, tree));
      }
    }
    {
      std::unique_lock lock(root->lock);
      root->state.filtered_uuid_forest.trees = std::move(trees);
      ++root->state.filtered_uuid_forest.version;
    }
  } else if (const auto* added = std::get_if<ServerEvent::PstFileHasBeenAdded>(&event.value)) {
    std::optional<UuidTree> tree;
    {
      std::shared_lock lock(root->lock);
      const auto found = root->state.unfiltered_uuid_forest.trees.find(added->pst_uuid);
      if (found == root->state.unfiltered_uuid_forest.trees.end()) return;
      tree = make_filtered_tree(root->state, added->pst_uuid, found->second);
    }
    {
      std::unique_lock lock(root->lock);
      root->state.filtered_uuid_forest.trees.insert_or_assign(added->pst_uuid, std::move(*tree));
      ++root->state.filtered_uuid_forest.version;
    }
  } else if (const auto* removed = std::get_if<ServerEvent::PstFileHasBeenRemoved>(&event.value)) {
    std::unique_lock lock(root->lock);
    root->state.filtered_uuid_forest.trees.erase(removed->pst_uuid);
    ++root->state.filtered_uuid_forest.version;
  } else {
    return;
  }
  context.send(ServerEvent{ServerEvent::FilteredUuidForestHasChanged{}});
}

bool FilteredUuidForest::contains_folder_uuid(const Uuid& folder_uuid) const {
  for (const auto& [pst_uuid, tree] : trees) {
    if (tree.folders.contains(folder_uuid)) return true;
  }
  return false;
}

}  // namespace velmor::api::uuid_forest
