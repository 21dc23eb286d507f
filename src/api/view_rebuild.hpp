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
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "api/message_summaries/message_summaries.hpp"
#include "api/root.hpp"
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

// The message class is "IPM.Note" exactly (same case, same length), trailing NULs of the stored value left
// aside: a class written with its terminator counts as that class.
inline bool is_email_class(std::optional<std::string_view> message_class) {
  if (!message_class) return false;
  std::string_view c = *message_class;
  while (!c.empty() && c.back() == '\0') c.remove_suffix(1);
  return c == "IPM.Note";
}

// Step 1: none when the view is hidden or up to date. `status_of(state)` gives the view's status.
template <class StatusOf>
std::optional<ViewRebuildInput> begin_view_rebuild(SharedRootState& root, StatusOf&& status_of) {
  std::shared_lock lock(root.lock);
  const RootServerState& state = root.state;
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

// True once the filtered forest has left `version` (a brief read hold).
inline bool view_rebuild_is_superseded(SharedRootState& root, std::uint64_t version) {
  std::shared_lock lock(root.lock);
  return root.state.filtered_uuid_forest.version != version;
}

// Step 3: `store(state)` and the new built version, in one write hold, only when `version` is newer than the
// stored one. Returns whether it stored.
template <class StatusOf, class Store>
bool store_view_rebuild(SharedRootState& root, std::uint64_t version, StatusOf&& status_of, Store&& store) {
  std::unique_lock lock(root.lock);
  ViewRebuildStatus& status = status_of(root.state);
  if (version <= status.built_version) return false;
  std::forward<Store>(store)(root.state);
  status.built_version = version;
  return true;
}

// The three steps. `compute(input, superseded)` returns the result, or none when it stopped early;
// `store(state, result)` puts it in place. Returns whether a result was stored.
template <class StatusOf, class Compute, class Store>
bool rebuild_view_if_out_of_date(SharedRootState& root, StatusOf&& status_of, Compute&& compute, Store&& store) {
  auto input = begin_view_rebuild(root, status_of);
  if (!input) return false;
  const std::uint64_t version = input->version;
  auto result = std::forward<Compute>(compute)(*input, [&] { return view_rebuild_is_superseded(root, version); });
  if (!result) return false;
  return store_view_rebuild(root, version, status_of,
                            [&](RootServerState& state) { std::forward<Store>(store)(state, std::move(*result)); });
}

}  // namespace velmor::api
