// The two forests of uuid trees the root state holds, each a map from PST uuid to tree:
// - the unfiltered forest: every folder and message of every loaded PST;
// - the filtered forest: the same trees pruned to the messages the current filter matches, with a version
//   that grows at every change, which the views follow to know when to rebuild.
// Both react only to back-end events; they are fields of the root state, read and written under its lock,
// each through its place.
#pragma once

#include <cstdint>
#include <memory>
#include <tuple>
#include <unordered_map>

#include "api/root_context.hpp"
#include "api/search_engine/search_engine.hpp"
#include "api/uuid_forest/uuid_tree.hpp"

namespace velmor::api::uuid_forest {

// A tree is shared, never changed once stored: a filtered tree that keeps everything is the unfiltered tree
// itself, and a reader takes its own reference under the lock and reads without it.
using SharedUuidTree = std::shared_ptr<const UuidTree>;

struct UnfilteredUuidForest {
  std::unordered_map<Uuid, SharedUuidTree> trees;

  // Filled by the ingest (api/pst_ingest/), which builds a PST's tree in its pass. PstFileHasBeenRemoved:
  // drops the tree (freed with the root lock released). Other events: nothing.
  static void on_server_event(const RootContext& context, const ServerEvent& event);
};

struct FilteredUuidForest {
  std::unordered_map<Uuid, SharedUuidTree> trees;
  std::uint64_t version = 0;

  // SearchEngineHasBeenRun: every tree made again; PstFileHasBeenAdded: that PST's tree made (nothing at all
  // when it has no unfiltered tree); PstFileHasBeenRemoved: that PST's tree dropped. After each of these
  // the version grows by one and FilteredUuidForestHasChanged is sent with the context's sender, with the
  // root lock released.
  static void on_server_event(const RootContext& context, const ServerEvent& event);

  // True when some tree holds the folder.
  bool contains_folder_uuid(const Uuid& folder_uuid) const;
};

// What the unfiltered forest reaches of the root state (api/place.hpp): its trees, which the ingest fills.
struct UnfilteredUuidForestPlace {
  using Inputs = std::tuple<>;
  UnfilteredUuidForest& unfiltered_uuid_forest;
  static UnfilteredUuidForestPlace of(RootServerState& state);
};

// What the filtered forest reaches: its trees, made from the unfiltered trees and the search results.
struct FilteredUuidForestPlace {
  using Inputs = std::tuple<UnfilteredUuidForest, search_engine::SearchEngine>;
  FilteredUuidForest& filtered_uuid_forest;
  const UnfilteredUuidForest& unfiltered_uuid_forest;
  const search_engine::SearchEngine& search_engine;
  static FilteredUuidForestPlace of(RootServerState& state);
};

// The filtered tree of one PST: its unfiltered tree pruned to the messages of its search result (folders left
// empty go); the unfiltered tree itself when the PST has no result entry or its result is no filter.
SharedUuidTree make_filtered_tree(const search_engine::SearchEngine& search_engine, const Uuid& pst_uuid,
                                  const SharedUuidTree& unfiltered);

}  // namespace velmor::api::uuid_forest
