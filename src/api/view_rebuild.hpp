// How the statistics views (timeline, headlines, participants) rebuild: lazily, from the message summaries,
// without holding the root lock while they count.
//
// A view keeps a ViewRebuildStatus. A rebuild runs only while the view is shown and when the filtered forest's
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
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/message_summaries/message_summaries.hpp"
#include "api/root.hpp"
#include "api/server_event.hpp"
#include "api/web_page_action.hpp"
#include "api/stage.hpp"
#include "api/view_rebuild_status.hpp"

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
// up to date. `status_of(state)` gives the view's status.
template <class StatusOf>
std::optional<ViewRebuildInput> take_view_rebuild_input(const RootServerState& state, StatusOf&& status_of) {
  const ViewRebuildStatus& status = status_of(state);
  const std::uint64_t version = state.filtered_uuid_forest.version;
  if (!status.is_selected || status.built_version == version) return std::nullopt;
  ViewRebuildInput input;
  input.version = version;
  for (const auto& [pst_uuid, tree] : state.filtered_uuid_forest.trees) {
    ViewRebuildInput::Pst pst{state.message_summaries.find(pst_uuid), {}};
    if (pst.summaries == nullptr) continue;  // not summarised (yet): its messages cannot be counted
    pst.message_nids.reserve(tree.messages.size());
    for (const auto& [uuid, message] : tree.messages) pst.message_nids.push_back(message.nid);
    input.psts.push_back(std::move(pst));
  }
  return input;
}

// Step 1 in its own read hold.
template <class StatusOf>
std::optional<ViewRebuildInput> begin_view_rebuild(SharedRootState& root, StatusOf&& status_of) {
  std::shared_lock lock(root.lock);
  return take_view_rebuild_input(root.state, status_of);
}

// True once the filtered forest has left `version` (a brief read hold).
inline bool view_rebuild_is_superseded(SharedRootState& root, std::uint64_t version) {
  std::shared_lock lock(root.lock);
  return root.state.filtered_uuid_forest.version != version;
}

// The check of step 3: a result is stored only when built from a newer forest than the stored one.
template <class StatusOf>
StageCheck view_rebuild_check(const RootServerState& state, std::uint64_t version, StatusOf&& status_of) {
  return version > status_of(state).built_version ? StageCheck::Store : StageCheck::Drop;
}

// Step 3 in its own write hold: `store(state)` and the new built version, only when `version` is newer than
// the stored one. Returns whether it stored.
template <class StatusOf, class Store>
bool store_view_rebuild(SharedRootState& root, std::uint64_t version, StatusOf&& status_of, Store&& store) {
  std::unique_lock lock(root.lock);
  if (view_rebuild_check(root.state, version, status_of) != StageCheck::Store) return false;
  std::forward<Store>(store)(root.state);
  status_of(root.state).built_version = version;
  return true;
}

// The three steps as one stage run (api/stage.hpp). `compute(input, superseded)` returns the result, or none
// when it stopped early; `store(state, result)` puts it in place. Returns whether a result was stored.
template <class StatusOf, class Compute, class Store>
bool rebuild_view_if_out_of_date(SharedRootState& root, StatusOf&& status_of, Compute&& compute, Store&& store) {
  return run_stage(
      root, [&](const RootServerState& state) { return take_view_rebuild_input(state, status_of); },
      [&](const ViewRebuildInput& input) {
        return compute(input, [&] { return view_rebuild_is_superseded(root, input.version); });
      },
      [&](const RootServerState& state, const ViewRebuildInput& input) {
        return view_rebuild_check(state, input.version, status_of);
      },
      [&](RootServerState& state, const ViewRebuildInput& input, auto result) {
        store(state, std::move(result));
        status_of(state).built_version = input.version;
      });
}

// The actions and the event the three statistics views handle alike, for the view kept in `field` and shown
// as `name`; `build(root)` is its rebuild (a stage run as above).
//   selectView: is_selected follows it, then a rebuild check and one refresh, for every view chosen;
//   the view's scroll action (`Scroll`): the offset stored, no refresh;
//   the view's first-row action (`ItemsAbove`, void for a view without one): stored, one refresh.
// Returns whether the action was one of these.
template <class Scroll, class ItemsAbove, class View>
bool dispatch_statistics_view_action(const RootContext& context, const WebPageAction& action,
                                     View RootServerState::*field, WebPageActionViewName name,
                                     bool (*build)(const SharedRoot&)) {
  if (const auto* select = action.get<WebPageAction::SelectView>()) {
    {
      std::unique_lock lock(context.root->lock);
      (context.root->state.*field).status.is_selected = select->view == name;
    }
    build(context.root);
    context.refresh();
    return true;
  }
  if (const auto* scroll = action.get<Scroll>()) {
    std::unique_lock lock(context.root->lock);
    (context.root->state.*field).scroll_top_in_px = scroll->scroll_top_in_px;
    return true;
  }
  if constexpr (!std::is_void_v<ItemsAbove>) {
    if (const auto* above = action.get<ItemsAbove>()) {
      write_then_refresh(context, [&](RootServerState& state) { (state.*field).items_above = above->items_above; });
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
