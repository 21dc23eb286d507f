#include "api/uuid_forest/uuid_forest.hpp"

#include <mutex>
#include <shared_mutex>

#include "api/place.hpp"
#include "api/stage.hpp"
#include "api/server_event.hpp"

namespace velmor::api::uuid_forest {

namespace {

// Takes the PST's tree out of `trees`, for the caller to free once its lock is released.
SharedUuidTree take_tree(std::unordered_map<Uuid, SharedUuidTree>& trees, const Uuid& pst_uuid) {
  const auto it = trees.find(pst_uuid);
  if (it == trees.end()) return nullptr;
  SharedUuidTree tree = std::move(it->second);
  trees.erase(it);
  return tree;
}

}  // namespace

void UnfilteredUuidForest::on_server_event(const RootContext& context, const ServerEvent& event) {
  if (const auto* removed = std::get_if<ServerEvent::PstFileHasBeenRemoved>(&event.value)) {
    SharedUuidTree dropped;  // freed after the lock is released
    auto place = write_place<UnfilteredUuidForestPlace>(context.root);
    dropped = take_tree(place->unfiltered_uuid_forest.trees, removed->pst_uuid);
  }
}

SharedUuidTree make_filtered_tree(const search_engine::SearchEngine& search_engine, const Uuid& pst_uuid,
                                  const SharedUuidTree& unfiltered) {
  const auto& results = search_engine.search_results;
  const auto found = results.find(pst_uuid);
  if (found == results.end() || !found->second) return unfiltered;
  const auto& hits = *found->second;
  return std::make_shared<const UuidTree>(
      unfiltered->filter_message_by_uuid([&hits](const Uuid& message_uuid) { return hits.contains(message_uuid); }));
}

void FilteredUuidForest::on_server_event(const RootContext& context, const ServerEvent& event) {
  // A search run or an added PST is a stage whose input, the pruned trees, is made under the read lock (a
  // tree the filter keeps whole is shared, not copied). Events reach the forest one at a
  // time and in order, so each result is stored and moves the version on.
  using Place = FilteredUuidForestPlace;
  using Trees = std::unordered_map<Uuid, SharedUuidTree>;
  const auto pass = [](auto& made) { return std::optional(std::move(made)); };
  const auto store_always = [](const Place&, const auto&) { return StageCheck::Store; };
  if (std::holds_alternative<ServerEvent::SearchEngineHasBeenRun>(event.value)) {
    run_stage<Place>(
        *context.root,
        [](const Place& place) {
          Trees trees;
          for (const auto& [pst_uuid, tree] : place.unfiltered_uuid_forest.trees) {
            trees.emplace(pst_uuid, make_filtered_tree(place.search_engine, pst_uuid, tree));
          }
          return std::optional(std::move(trees));
        },
        pass, store_always,
        [](Place& place, const Trees&, Trees&& trees) {  // the old trees are freed after the write hold
          std::swap(place.filtered_uuid_forest.trees, trees);
          ++place.filtered_uuid_forest.version;
        });
  } else if (const auto* added = std::get_if<ServerEvent::PstFileHasBeenAdded>(&event.value)) {
    const Uuid pst_uuid = added->pst_uuid;
    const bool stored = run_stage<Place>(
        *context.root,
        [&](const Place& place) -> std::optional<SharedUuidTree> {
          const auto found = place.unfiltered_uuid_forest.trees.find(pst_uuid);
          if (found == place.unfiltered_uuid_forest.trees.end()) return std::nullopt;
          return make_filtered_tree(place.search_engine, pst_uuid, found->second);
        },
        pass, store_always,
        [&](Place& place, const SharedUuidTree&, SharedUuidTree tree) {
          place.filtered_uuid_forest.trees.insert_or_assign(pst_uuid, std::move(tree));
          ++place.filtered_uuid_forest.version;
        });
    if (!stored) return;  // no unfiltered tree: nothing changed
  } else if (const auto* removed = std::get_if<ServerEvent::PstFileHasBeenRemoved>(&event.value)) {
    SharedUuidTree dropped;  // freed after the lock is released
    auto place = write_place<Place>(context.root);
    dropped = take_tree(place->filtered_uuid_forest.trees, removed->pst_uuid);
    ++place->filtered_uuid_forest.version;
  } else {
    return;
  }
  context.send(ServerEvent{ServerEvent::FilteredUuidForestHasChanged{}});
}

bool FilteredUuidForest::contains_folder_uuid(const Uuid& folder_uuid) const {
  for (const auto& [pst_uuid, tree] : trees) {
    if (tree->folders.contains(folder_uuid)) return true;
  }
  return false;
}

}  // namespace velmor::api::uuid_forest
