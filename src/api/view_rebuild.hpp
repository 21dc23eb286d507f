// How the statistics views (timeline, headlines, participants) rebuild: lazily, from the message summaries,
// without holding the root lock while they count.
//
// A view reaches the root state through its StatisticsViewPlace (api/view_rebuild_status.hpp) and keeps a
// ViewRebuildStatus. A rebuild runs only while the view is shown and when the filtered forest's
// version differs from the version its results were built from. It goes in three steps:
//   1. begin: in one short read hold, the forest's version and, per PST of the filtered forest, the shared
//      summaries and the node ids of the messages the filter admits (no file is read, no message record copied);
//   2. compute: with no lock held, the view counts from the summaries; it asks `superseded()` now and then and
//      stops early once the forest has moved on (a newer rebuild is coming, or the view is rebuilt when shown);
//   3. store: in one write hold, the whole result and its version, only when that version is newer than the
//      one stored. Two overlapping rebuilds thus end with the newer forest's result, whichever finishes last,
//      and never with fields of both.
// These are the steps of a stage (api/stage.hpp); a rebuild runs as one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/message_summaries/message_summaries.hpp"
#include "api/place.hpp"
#include "api/server_event.hpp"
#include "api/stage.hpp"
#include "api/view_rebuild_status.hpp"
#include "api/web_page_action.hpp"

namespace velmor::api {

// What a rebuild counts over: per PST, its summaries and the node ids of the messages the filter admits.
struct ViewRebuildInput {
  struct Pst {
    std::shared_ptr<const message_summaries::PstMessageSummaries> summaries;
    std::vector<file_format::pst::utf8::ndb::NodeId> message_nids;
  };
  std::uint64_t version = 0;
  std::vector<Pst> psts;
};

// Step 1 as the stage runner takes it, under the read lock its caller holds: none when the view is hidden or
// up to date.
template <class View>
std::optional<ViewRebuildInput> take_view_rebuild_input(const StatisticsViewPlace<View>& place) {
  const ViewRebuildStatus& status = place.view.status;
  const std::uint64_t version = place.filtered_uuid_forest.version;
  if (!status.is_selected || status.built_version == version) return std::nullopt;
  ViewRebuildInput input;
  input.version = version;
  for (const auto& [pst_uuid, tree] : place.filtered_uuid_forest.trees) {
    ViewRebuildInput::Pst pst{place.message_summaries.find(pst_uuid), {}};
    if (pst.summaries == nullptr) continue;  // not summarised (yet): its messages cannot be counted
    pst.message_nids.reserve(tree->messages.size());
    for (const auto& [uuid, message] : tree->messages) pst.message_nids.push_back(message.nid);
    input.psts.push_back(std::move(pst));
  }
  return input;
}

// Step 1 in its own read hold.
template <class View>
std::optional<ViewRebuildInput> begin_view_rebuild(SharedRootState& root) {
  return take_view_rebuild_input(*read_place<StatisticsViewPlace<View>>(root));
}

// True once the filtered forest has left `version` (a brief read hold).
template <class View>
bool view_rebuild_is_superseded(SharedRootState& root, std::uint64_t version) {
  return read_place<StatisticsViewPlace<View>>(root)->filtered_uuid_forest.version != version;
}

// The check of step 3: a result is stored only when built from a newer forest than the stored one.
template <class View>
StageCheck view_rebuild_check(const StatisticsViewPlace<View>& place, std::uint64_t version) {
  return version > place.view.status.built_version ? StageCheck::Store : StageCheck::Drop;
}

// Step 3 in its own write hold: `store(place)` and the new built version, only when `version` is newer than
// the stored one. Returns whether it stored.
template <class View, class Store>
bool store_view_rebuild(SharedRootState& root, std::uint64_t version, Store&& store) {
  auto place = write_place<StatisticsViewPlace<View>>(root);
  if (view_rebuild_check(*place, version) != StageCheck::Store) return false;
  std::forward<Store>(store)(*place);
  place->view.status.built_version = version;
  return true;
}

// The three steps as one stage run (api/stage.hpp). `compute(input, superseded)` returns the result, or none
// when it stopped early; `store(place, result)` puts it in place. Returns whether a result was stored.
template <class View, class Compute, class Store>
bool rebuild_view_if_out_of_date(SharedRootState& root, Compute&& compute, Store&& store) {
  using Place = StatisticsViewPlace<View>;
  return run_stage<Place>(
      root, [&](const Place& place) { return take_view_rebuild_input(place); },
      [&](const ViewRebuildInput& input) {
        return compute(input, [&] { return view_rebuild_is_superseded<View>(root, input.version); });
      },
      [&](const Place& place, const ViewRebuildInput& input) { return view_rebuild_check(place, input.version); },
      [&](Place& place, const ViewRebuildInput& input, auto result) {
        store(place, std::move(result));
        place.view.status.built_version = input.version;
      });
}

// The actions and the event the three statistics views handle alike, for the view `View` shown as `name`;
// `build(root)` is its rebuild (a stage run as above).
//   selectView: is_selected follows it, then a rebuild check and one refresh, for every view chosen;
//   the view's scroll action (`Scroll`): the offset stored, no refresh;
//   the view's first-row action (`ItemsAbove`, void for a view without one): stored, one refresh.
// Returns whether the action was one of these.
template <class View, class Scroll, class ItemsAbove>
bool dispatch_statistics_view_action(const RootContext& context, const WebPageAction& action,
                                     WebPageActionViewName name, bool (*build)(const SharedRoot&)) {
  using Place = StatisticsViewPlace<View>;
  if (const auto* select = action.get<WebPageAction::SelectView>()) {
    write_place<Place>(context.root)->view.status.is_selected = select->view == name;
    build(context.root);
    context.refresh();
    return true;
  }
  if (const auto* scroll = action.get<Scroll>()) {
    write_place<Place>(context.root)->view.scroll_top_in_px = scroll->scroll_top_in_px;
    return true;
  }
  if constexpr (!std::is_void_v<ItemsAbove>) {
    if (const auto* above = action.get<ItemsAbove>()) {
      write_then_refresh<Place>(context, [&](Place& place) { place.view.items_above = above->items_above; });
      return true;
    }
  }
  return false;
}

// FilteredUuidForestHasChanged: a rebuild check, then one refresh; other events are ignored.
inline void statistics_view_forest_changed(const RootContext& context, const ServerEvent& event,
                                           bool (*build)(const SharedRoot&)) {
  if (!std::holds_alternative<ServerEvent::FilteredUuidForestHasChanged>(event.value)) return;
  build(context.root);
  context.refresh();
}

}  // namespace velmor::api
