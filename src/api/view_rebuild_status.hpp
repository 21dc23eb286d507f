// What every statistics view keeps and reaches of the root state (api/view_rebuild.hpp says how it is used).
#pragma once

#include <cstdint>
#include <tuple>

#include "api/message_summaries/message_summaries.hpp"
#include "api/root_context.hpp"
#include "api/uuid_forest/uuid_forest.hpp"

namespace velmor::api {

struct ViewRebuildStatus {
  bool is_selected = false;         // the view is the main panel's view
  std::uint64_t built_version = 0;  // the filtered forest's version the results were built from
};

// The place (api/place.hpp) of a statistics view: its own state, and what it counts from, the filtered
// forest's messages and their summaries.
template <class View>
struct StatisticsViewPlace {
  using Inputs = std::tuple<uuid_forest::FilteredUuidForest, message_summaries::MessageSummaries>;
  View& view;
  const uuid_forest::FilteredUuidForest& filtered_uuid_forest;
  const message_summaries::MessageSummaries& message_summaries;
  static StatisticsViewPlace of(RootServerState& state);  // root.cpp, for each view
};

}  // namespace velmor::api
